// render_diff_html: the self-contained diff report page, assembled from fixed markup and the values
// computed from the payload, in page order.
#include "diff/markup.hpp"

#include <string_view>

#include "page_assets.inc"

namespace quellam {

namespace {

// The document start up to the opened style element; kPageCss is written right after it.
constexpr std::string_view kHeadStart =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "  <meta charset=\"utf-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "  <title>Korvane Diff Report</title>\n"
    "  <style>\n";
// Ends the head, opens the body and leaves the status chip's class attribute open, so the next
// part written must be "ok" or "warn".
constexpr std::string_view kHeadEnd =
    "\n  </style>\n"
    "</head>\n"
    "<body>\n"
    "  <div class=\"appbar\">\n"
    "    <span class=\"appbar-title\">Korvane Diff</span>\n"
    "    <span class=\"appbar-chip is-status-";

// Closes the chip's class attribute and starts its text; the escaped status follows.
constexpr std::string_view kChipText = "\">Status: ";
constexpr std::string_view kChipEnd = "</span>\n    ";
// Closes the app bar and opens the header; the two subtitle spans come next, then the comparison
// card after kHeaderEnd.
constexpr std::string_view kHeaderStart =
    "\n  </div>"
    "\n  <div class=\"wrap\">"
    "\n    <header class=\"header\">"
    "\n      <h1>Build-to-build comparison</h1>"
    "\n      ";
constexpr std::string_view kFlashSubtitle =
    "\n      <p class=\"subtitle\">"
    "\n        <span>Flash delta: ";
constexpr std::string_view kRamSubtitle =
    "</span>"
    "\n        <span>RAM delta: ";
constexpr std::string_view kHeaderEnd =
    "</span>"
    "\n      </p>"
    "\n    </header>"
    "\n\n    ";
// Opens the headline section and leaves the flash badge's class attribute open for delta_class's
// word.
constexpr std::string_view kHeadline =
    "\n\n    <section class=\"section\">"
    "\n      <h2 class=\"section-title\">Headline deltas</h2>"
    "\n      <p class=\"summary-note\">"
    "\n        Red bars and positive numbers (e.g. <strong>+4,521 B</strong>) mean the"
    "\n        <strong>current</strong> build uses <strong>more</strong> than the baseline."
    "\n        Green bars and negative numbers (e.g. <strong>-1,280 B</strong>) mean the"
    "\n        current build is leaner."
    "\n      </p>"
    "\n      <div class=\"badge-row\">"
    "\n        <span class=\"badge ";
constexpr std::string_view kFlashBadge = "\">Flash delta: ";
// Closes the flash badge and leaves the RAM badge's class attribute open in the same way.
constexpr std::string_view kRamBadgeStart =
    "</span>"
    "\n        <span class=\"badge ";
constexpr std::string_view kRamBadge = "\">RAM delta: ";
// Closes the badges and the chart block; the region strip markup follows.
constexpr std::string_view kChart =
    "</span>"
    "\n      </div>"
    "\n      <div class=\"chart-wrap\">"
    "\n        <h3>Diff Impact Chart</h3>"
    "\n        <canvas id=\"diff-impact-chart\"></canvas>"
    "\n      </div>"
    "\n    </section>"
    "\n\n    ";
// A ranked table section up to the start of its body rows, and the end of one after its rows.
#define KV_TABLE_SECTION(title, note)                                              \
    "<section class=\"section\">"                                                 \
    "\n      <h2 class=\"section-title\">" title "</h2>"                          \
    "\n      <p class=\"summary-note\">" note "</p>"                              \
    "\n      <table>"                                                              \
    "\n        <thead>"                                                            \
    "\n          <tr><th>Kind</th><th>Name</th><th>Delta</th><th>Status</th></tr>" \
    "\n        </thead>"                                                           \
    "\n        <tbody>"                                                            \
    "\n          "
#define KV_TABLE_END "\n        </tbody>\n      </table>\n    </section>\n\n    "
// The end of one detail panel and the start of the next, up to its <pre>.
#define KV_NEXT_PANEL(summary) \
    "</pre>\n      </details>\n      <details>\n        <summary>" summary "</summary>\n        <pre>"

// The first table section up to its body rows, where the regression rows go.
constexpr std::string_view kRegressionsTable =
    "\n\n    " KV_TABLE_SECTION("Top Regressions", "Largest byte-level increases current-vs-baseline.");
constexpr std::string_view kReductionsTable =
    KV_TABLE_END KV_TABLE_SECTION("Top Reductions", "Largest byte-level decreases current-vs-baseline.");
// Closes the reductions table and opens the detail section with its first panel, Regions.
constexpr std::string_view kRegionsPanel =
    KV_TABLE_END
    "<section class=\"section\">"
    "\n      <h2 class=\"section-title\">Detailed Entity Diff</h2>"
    "\n      <p class=\"summary-note\">Full per-entity JSON for scripts and audits. Expand a panel to see raw records.</p>"
    "\n      <details>"
    "\n        <summary>Regions</summary>"
    "\n        <pre>";
// Each of these closes the previous panel's pre and details element and opens the next panel up to
// its pre.
constexpr std::string_view kSectionsPanel = KV_NEXT_PANEL("Sections");
constexpr std::string_view kSymbolsPanel = KV_NEXT_PANEL("Symbols");
constexpr std::string_view kComponentsPanel = KV_NEXT_PANEL("Components");
constexpr std::string_view kRankedPanel = KV_NEXT_PANEL("Raw ranked entries");
#undef KV_TABLE_SECTION
#undef KV_TABLE_END
#undef KV_NEXT_PANEL
// The raw ranked panel holds two pre blocks: regressions first, then reductions.
constexpr std::string_view kSecondPre =
    "</pre>"
    "\n        <pre>";
// Closes the last panel, the section and the wrapper, and opens the data script element that
// receives the chart JSON.
constexpr std::string_view kChartData =
    "</pre>"
    "\n      </details>"
    "\n    </section>"
    "\n  </div>"
    "\n  <script id=\"korvane-diff-chart-data\" type=\"application/json\">";
// Closes the data script and opens the inline script that receives kChartJs.
constexpr std::string_view kScriptStart =
    "</script>"
    "\n  <script>\n";
constexpr std::string_view kDocumentEnd =
    "\n  </script>"
    "\n</body>"
    "\n</html>";

// Pins each fixed part's length at compile time, so any edit to these strings fails the build
// until the sizes are updated.
static_assert(kChipText.size() == 10 && kChipEnd.size() == 12 && kHeaderStart.size() == 106 &&
              kFlashSubtitle.size() == 55 && kRamSubtitle.size() == 33 && kHeaderEnd.size() == 38 &&
              kHeadline.size() == 464 && kFlashBadge.size() == 15 && kRamBadgeStart.size() == 35 &&
              kRamBadge.size() == 13 && kChart.size() == 169 && kRegressionsTable.size() == 317 &&
              kReductionsTable.size() == 363 && kRegionsPanel.size() == 315 && kSectionsPanel.size() == 89 &&
              kSymbolsPanel.size() == 88 && kComponentsPanel.size() == 91 && kRankedPanel.size() == 99 &&
              kSecondPre.size() == 20 && kChartData.size() == 111);
// The same check for the sum of all the fixed parts.
static_assert(kChipText.size() + kChipEnd.size() + kHeaderStart.size() + kFlashSubtitle.size() +
                  kRamSubtitle.size() + kHeaderEnd.size() + kHeadline.size() + kFlashBadge.size() +
                  kRamBadgeStart.size() + kRamBadge.size() + kChart.size() + kRegressionsTable.size() +
                  kReductionsTable.size() + kRegionsPanel.size() + kSectionsPanel.size() +
                  kSymbolsPanel.size() + kComponentsPanel.size() + kRankedPanel.size() +
                  kSecondPre.size() + kChartData.size() ==
              2443);

// "negative" for growth (drawn as an error), "positive" for shrinkage, "neutral" for no change.
const char* delta_class(py::handle delta) {
    // Compares through the host's comparisons with the int 0. A value that is neither greater nor
    // less than 0, including 0 itself, gets "neutral".
    py::object zero = kv::integer(0);
    if (kv::gt(delta, zero)) return "negative";
    if (kv::lt(delta, zero)) return "positive";
    return "neutral";
}

// For example, 4521 gives "+4,521 B", -1280 gives "-1,280 B" and 0 gives "+0 B".
py::object signed_bytes(py::handle delta) {
    TextParts text;
    text.formatted(delta, "+,");
    text.fixed(" B");
    return text.join();
}

}  // namespace

// Reads each payload key with get and normalizes it through the module's helpers. It computes
// every value before assembling any page text, then appends the parts strictly in page order and
// joins them once.
py::object render_diff_html(Ctx& ctx, const Args& args) {
    py::handle payload = args[0];
    // payload.get(key) without a default; the normalizing helpers then handle a missing value.
    auto read = [&](PyObject* key) { return kv::get(ctx, payload, key); };

    py::object regressions = ctx.call<"_as_list">(read(ctx.name<"top_regressions">()));
    py::object reductions = ctx.call<"_as_list">(read(ctx.name<"top_reductions">()));
    py::object regions = ctx.call<"_as_list">(read(ctx.name<"regions">()));
    // The six panel texts, one after the other in one buffer.
    AsciiBuffer panel_texts;
    // Each call appends its JSON to panel_texts and returns an offset and size into it, or a host
    // text. No pointer into the buffer is taken until after the reserve below, because the reserve
    // may move the buffer.
    PanelJson regressions_json = panel_json(ctx, regressions, panel_texts);
    PanelJson reductions_json = panel_json(ctx, reductions, panel_texts);
    PanelJson regions_json = panel_json(ctx, regions, panel_texts);
    PanelJson sections_json = panel_json(ctx, ctx.call<"_as_list">(read(ctx.name<"sections">())), panel_texts);
    PanelJson symbols_json = panel_json(ctx, ctx.call<"_as_list">(read(ctx.name<"symbols">())), panel_texts);
    PanelJson components_json = panel_json(ctx, ctx.call<"_as_list">(read(ctx.name<"components">())), panel_texts);

    // Room beyond the panels (address space only, never written) makes this buffer clearly larger
    // than the page it is copied into. The allocator then serves both blocks from memory it already
    // holds, call after call: when two freed blocks together come to twice the larger one, it hands
    // that memory back to the system, and the next page faults fresh pages in for both.
    panel_texts.reserve(panel_texts.size() + panel_texts.size() / 2);

    py::object chart_data =
        ctx.call<"_safe_script_json">(ctx.call<"_build_diff_chart_entries">(regressions, reductions));

    // Both deltas become host ints, and the same int feeds both the badge class and the signed
    // text.
    py::object flash = kv::int_form(ctx.call<"_as_number">(read(ctx.name<"flash_delta_bytes">())));
    py::object ram = kv::int_form(ctx.call<"_as_number">(read(ctx.name<"ram_delta_bytes">())));
    // The chip text uses "unknown" for a missing status and is escaped; the class is decided
    // separately below.
    py::object status_text =
        escape_text_form(ctx, kv::get(ctx, payload, ctx.name<"status">(), ctx.name<"unknown">()));

    py::object regression_rows = ctx.call<"_render_diff_table_rows">(regressions);
    py::object reduction_rows = ctx.call<"_render_diff_table_rows">(reductions);
    py::object region_strip = ctx.call<"_render_region_delta_strip">(regions);
    py::object current_build = ctx.call<"_as_mapping">(read(ctx.name<"current_build">()));
    py::object baseline_build = ctx.call<"_as_mapping">(read(ctx.name<"baseline_build">()));
    py::object card = ctx.call<"_render_comparison_card">(current_build, baseline_build);

    const char* flash_class = delta_class(flash);
    const char* ram_class = delta_class(ram);
    py::object flash_text = signed_bytes(flash);
    py::object ram_text = signed_bytes(ram);

    // The chip compares the status in lower case; its text keeps the payload's spelling.
    py::object status = read(ctx.name<"status">());
    // A missing or falsy status gives an empty word and so the class "warn". For example, "OK"
    // lowers to "ok" and gets the class "ok", while the text still shows "OK".
    py::object status_word = kv::truthy(status) ? kv::lower(ctx, kv::str_form(status)) : kv::text("");
    const char* status_class = kv::eq(status_word, ctx.name<"ok">()) ? "ok" : "warn";

    // Each escape reads its own offset and size, so the escapes need not follow the order in which
    // the panels were written.
    py::object regions_panel = escape_panel_json(ctx, regions_json, panel_texts);
    py::object sections_panel = escape_panel_json(ctx, sections_json, panel_texts);
    py::object symbols_panel = escape_panel_json(ctx, symbols_json, panel_texts);
    py::object components_panel = escape_panel_json(ctx, components_json, panel_texts);
    py::object regressions_panel = escape_panel_json(ctx, regressions_json, panel_texts);
    py::object reductions_panel = escape_panel_json(ctx, reductions_json, panel_texts);
    // A panel escaped by the host's own escaper is the writer's text, placed without a copy.
    auto add_panel = [&](TextParts& page, const PanelJson& json, const py::object& escaped) {
        // A missing escaped object means the buffer text stands as written, so panel_texts must
        // outlive page.join(); it does, since both end with this call.
        if (escaped) page.add(escaped);
        else page.view(panel_texts.view(json.offset, json.size));
    };

    // status_class and the delta classes are plain C strings, so they go through the string_view
    // form of fixed.
    TextParts page;
    page.fixed(kHeadStart);
    page.fixed(kPageCss);
    page.fixed(kHeadEnd);
    page.fixed(status_class);
    page.fixed(kChipText);
    page.add(status_text);
    page.fixed(kChipEnd);
    page.fixed(kHeaderStart);
    page.fixed(kFlashSubtitle);
    page.add(flash_text);
    page.fixed(kRamSubtitle);
    page.add(ram_text);
    page.fixed(kHeaderEnd);
    page.add(card);
    page.fixed(kHeadline);
    page.fixed(flash_class);
    page.fixed(kFlashBadge);
    // The same flash and RAM texts appear in both the subtitle and the badges; short ASCII texts
    // are copied each time they are added.
    page.add(flash_text);
    page.fixed(kRamBadgeStart);
    page.fixed(ram_class);
    page.fixed(kRamBadge);
    page.add(ram_text);
    page.fixed(kChart);
    page.add(region_strip);
    page.fixed(kRegressionsTable);
    page.add(regression_rows);
    page.fixed(kReductionsTable);
    page.add(reduction_rows);
    page.fixed(kRegionsPanel);
    add_panel(page, regions_json, regions_panel);
    page.fixed(kSectionsPanel);
    add_panel(page, sections_json, sections_panel);
    page.fixed(kSymbolsPanel);
    add_panel(page, symbols_json, symbols_panel);
    page.fixed(kComponentsPanel);
    add_panel(page, components_json, components_panel);
    page.fixed(kRankedPanel);
    add_panel(page, regressions_json, regressions_panel);
    page.fixed(kSecondPre);
    add_panel(page, reductions_json, reductions_panel);
    page.fixed(kChartData);
    page.add(chart_data);
    page.fixed(kScriptStart);
    page.fixed(kChartJs);
    page.fixed(kDocumentEnd);
    // The only place every character is copied into the result; the views into panel_texts are
    // read here.
    return page.join();
}

}  // namespace quellam
