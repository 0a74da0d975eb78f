# Writes the page stylesheet and chart script as C++ string constants.
file(READ "${CSS}" css)
file(READ "${JS}" js)
file(WRITE "${OUT}" "// Generated from native/diff/assets at build time.\n")
file(APPEND "${OUT}" "static constexpr char kPageCss[] = R\"KVASSET(${css})KVASSET\";\n")
file(APPEND "${OUT}" "static constexpr char kChartJs[] = R\"KVASSET(${js})KVASSET\";\n")
