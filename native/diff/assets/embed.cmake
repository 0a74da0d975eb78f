# Writes the page stylesheet and chart script as C++ string constants, in the form the page places
# them: blank lines dropped, every line indented by 4 spaces, no final line break.
function(korvane_page_text path out_var)
  file(READ "${path}" content)
  string(REGEX REPLACE "\r\n" "\n" content "${content}")
  string(REGEX REPLACE "[ \t]+\n" "\n" content "${content}")
  string(REGEX REPLACE "\n\n+" "\n" content "${content}")
  string(REGEX REPLACE "^\n+" "" content "${content}")
  string(REGEX REPLACE "\n+$" "" content "${content}")
  string(REPLACE "\n" "\n    " content "${content}")
  set(${out_var} "    ${content}" PARENT_SCOPE)
endfunction()

korvane_page_text("${CSS}" css)
korvane_page_text("${JS}" js)
file(WRITE "${OUT}" "// Generated from native/diff/assets at build time.\n")
file(APPEND "${OUT}" "static constexpr char kPageCss[] = R\"KVASSET(${css})KVASSET\";\n")
file(APPEND "${OUT}" "static constexpr char kChartJs[] = R\"KVASSET(${js})KVASSET\";\n")
