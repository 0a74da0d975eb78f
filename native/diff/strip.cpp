// The "Per-region delta vs baseline" section: one bar per region, scaled to the largest change.
#include "diff/markup.hpp"

#include "common/sorting.hpp"

#include <vector>

namespace quellam {

namespace {

// One accepted row, with its figures already passed through _as_number; magnitude is stored once
// so that the ranking and the bar widths use the same value.
struct RegionDelta {
    py::object name;
    py::object delta;
    py::object current;
    py::object baseline;
    py::object magnitude;  // abs(delta)
};

// The larger of two numbers as the host's max(a, b) picks it: b only when b > a.
py::object larger(py::handle a, py::handle b) { return kv::gt(b, a) ? kv::borrow(b.ptr()) : kv::borrow(a.ptr()); }
// min(a, b): b only when b < a.
py::object smaller(py::handle a, py::handle b) { return kv::lt(b, a) ? kv::borrow(b.ptr()) : kv::borrow(a.ptr()); }

// Figures that are utilisation fractions are written in percent, byte counts in bytes.
void region_texts(const RegionDelta& region, py::object& delta_text, py::object& context_text) {
    // The percent form is used only when both current and baseline lie within ±1.5; e.g. current
    // 0.42, baseline 0.30 and delta 0.12 give "+12.0% util" and "42.0% → 30.0% baseline".
    py::object limit = kv::real(1.5);
    py::object hundred = kv::integer(100);
    if (kv::le(kv::absolute(region.current), limit) && kv::le(kv::absolute(region.baseline), limit)) {
        TextParts delta;
        delta.formatted(kv::mul(region.delta, hundred), "+.1f");
        delta.fixed("% util");
        delta_text = delta.join();
        TextParts context;
        context.formatted(kv::mul(region.current, hundred), ".1f");
        context.add(kv::text("% \u2192 "));
        context.formatted(kv::mul(region.baseline, hundred), ".1f");
        context.fixed("% baseline");
        context_text = context.join();
        return;
    }
    // Otherwise delta keeps its sign and gets thousands separators and no decimals, so 2048
    // becomes "+2,048 B"; current and baseline go through kv::int_form before comma grouping.
    TextParts delta;
    delta.formatted(region.delta, "+,.0f");
    delta.fixed(" B");
    delta_text = delta.join();
    TextParts context;
    context.formatted(kv::int_form(region.current), ",");
    context.fixed(" B vs ");
    context.formatted(kv::int_form(region.baseline), ",");
    context.fixed(" B baseline");
    context_text = context.join();
}

}  // namespace

// Takes an iterable of rows (args[0]) and returns the HTML section as text, or an empty string
// when no row qualifies or every qualifying delta is zero.
py::object _render_region_delta_strip(Ctx& ctx, const Args& args) {
    std::vector<RegionDelta> regions;
    py::object empty = kv::text("");
    kv::for_each(args[0], [&](py::handle item) {
        py::object row = ctx.call<"_as_mapping">(item);
        // A missing kind or name defaults to the empty string, so that row fails the filter below.
        // All three figures are converted before the filter, so _as_number runs on rejected rows
        // too.
        py::object kind = kv::strip(ctx, kv::str_form(kv::get(ctx, row, ctx.name<"kind">(), empty)));
        py::object name = kv::strip(ctx, kv::str_form(kv::get(ctx, row, ctx.name<"name">(), empty)));
        py::object delta = ctx.call<"_as_number">(kv::get(ctx, row, ctx.name<"delta">()));
        py::object current = ctx.call<"_as_number">(kv::get(ctx, row, ctx.name<"current">()));
        py::object baseline = ctx.call<"_as_number">(kv::get(ctx, row, ctx.name<"baseline">()));
        // Only rows whose stripped kind equals "region" and whose stripped name is non-empty are
        // kept.
        if (kv::ne(kind, ctx.name<"region">()) || !kv::truthy(name)) return;
        regions.push_back({std::move(name), delta, std::move(current), std::move(baseline), kv::absolute(delta)});
    });
    if (regions.empty()) return empty;

    // largest is the greatest magnitude and becomes the divisor for every bar. When it is zero,
    // nothing is rendered, which also avoids dividing by zero.
    py::object largest = regions.front().magnitude;
    for (std::size_t i = 1; i < regions.size(); ++i) largest = larger(largest, regions[i].magnitude);
    if (kv::eq(largest, kv::integer(0))) return empty;

    // Largest absolute change first, equal ones in input order; at most 12 rows.
    std::vector<py::object> keys;
    keys.reserve(regions.size());
    // keys runs parallel to regions, so keys[i] is regions[i].magnitude when they are sorted
    // together.
    for (const RegionDelta& r : regions) keys.push_back(r.magnitude);
    kv::sort_by_keys(ctx, regions, keys, true);
    if (regions.size() > 12) regions.resize(12);

    py::object zero = kv::integer(0);
    py::object hundred = kv::real(100.0);
    py::object ceiling = kv::real(100.0);
    py::object floor = kv::real(2.0);
    TextParts strip;
    strip.fixed(
        "\n    <section class=\"section\">"
        "\n      <h2 class=\"section-title\">Per-region delta vs baseline</h2>"
        "\n      <p class=\"summary-note\">"
        "\n        Each bar is proportional to the absolute delta (current vs baseline)."
        "\n        Red bars on the right grew; green bars on the left shrank."
        "\n      </p>"
        "\n      <ul class=\"kv-region-delta-list\">"
        "\n        ");
    for (const RegionDelta& region : regions) {
        // Bar width is the row's share of the largest change in percent, clamped to 2..100 so that
        // a tiny change still shows. For example, 50 of 400 gives "12.5", and 3 of 400 gives 0.75,
        // which is raised to "2.0".
        py::object share = kv::mul(kv::truediv(region.magnitude, largest), hundred);
        py::object width = format_with(larger(floor, smaller(ceiling, share)), ".1f");
        // The same word fills the row's data-direction and the bar's modifier class; a zero delta
        // is "flat".
        const char* direction = kv::gt(region.delta, zero) ? "up" : kv::lt(region.delta, zero) ? "down" : "flat";
        py::object delta_text;
        py::object context_text;
        region_texts(region, delta_text, context_text);
        strip.fixed("<li class=\"kv-region-delta-row\" data-direction=\"");
        strip.fixed(direction);
        strip.fixed("\"><span class=\"kv-region-delta-name is-mono\">");
        // Name, delta text and context text are escaped; direction and width come from fixed
        // choices and numeric formatting and are appended unescaped.
        strip.add(escape_html(ctx, region.name));
        strip.fixed("</span><span class=\"kv-region-delta-rail\"><span class=\"kv-region-delta-bar kv-region-delta-bar--");
        strip.fixed(direction);
        strip.fixed("\" style=\"width:");
        strip.add(width);
        strip.fixed("%\"></span></span><span class=\"kv-region-delta-value is-mono\">");
        strip.add(escape_html(ctx, delta_text));
        strip.fixed("</span><span class=\"kv-region-delta-context\">");
        strip.add(escape_html(ctx, context_text));
        strip.fixed("</span></li>");
    }
    strip.fixed("\n      </ul>\n    </section>");
    return strip.join();
}

}  // namespace quellam
