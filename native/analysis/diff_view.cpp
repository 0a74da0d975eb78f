// _build_diff_view: the baseline comparison as region ratio rows and three impact rankings.
#include "analysis/tessary.hpp"

#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace tessary {

namespace {

// The (region name, payload) pairs of a dictionary, sorted ascending like sorted(regions.items()).
std::vector<std::pair<py::object, py::object>> sorted_regions(const Ctx& ctx, py::handle regions) {
    // An exact dict with only exact-text keys is sorted by key in C++; any other exact dict falls
    // through to a host sort of (key, value) tuples, and a non-exact mapping takes
    // sorted(items()), so its own methods and comparisons run.
    std::vector<std::pair<py::object, py::object>> pairs;
    if (PyDict_CheckExact(regions.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        bool text_keys = true;
        while (PyDict_Next(regions.ptr(), &pos, &key, &value)) {
            pairs.emplace_back(kv::borrow(key), kv::borrow(value));
            text_keys = text_keys && kv::is_exact_str(key);
        }
        if (text_keys) {
            // The keys of a dict are distinct, so the pairs compare by their names alone.
            std::vector<py::object> keys;
            keys.reserve(pairs.size());
            for (const auto& p : pairs) keys.push_back(p.first);
            kv::sort_by_keys(ctx, pairs, keys, false);
            return pairs;
        }
    } else {
        // sorted(regions.items()), then each item unpacked.
        py::list items = kv::sorted_list(ctx.method<"items">(regions));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
            pairs.push_back(kv::unpack_pair(kv::borrow(PyList_GET_ITEM(items.ptr(), i))));
        return pairs;
    }
    // The host's own ordering of the pairs.
    py::list items(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        PyList_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i),
                        kv::steal(PyTuple_Pack(2, pairs[i].first.ptr(), pairs[i].second.ptr())).release().ptr());
    // Sorting tuples of mixed key types, such as int and str, can raise TypeError, which is passed
    // on.
    if (PyList_Sort(items.ptr()) < 0) kv::raise();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        PyObject* item = PyList_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
        pairs[i] = {kv::borrow(PyTuple_GET_ITEM(item, 0)), kv::borrow(PyTuple_GET_ITEM(item, 1))};
    }
    return pairs;
}

struct RegionRow {
    py::object row;   // the DiffRegionRow
    py::object name;  // the region name
    py::object current, baseline, delta;  // its floats
};

// Copies the rows named by the first `count` positions of `order`, taking a new reference for
// each; `count` must not exceed order.size().
py::list first_rows(const std::vector<py::object>& rows, const std::vector<std::size_t>& order, std::size_t count) {
    py::list out(count);
    for (std::size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(rows[order[i]].ptr()));
    return out;
}

// The diff lists are capped with the ownership row limit, applied separately to each list by
// prefix_length over its own length.
std::size_t row_cap(const Ctx& ctx, std::size_t length) {
    return kv::prefix_length(ctx.global<"_MAX_OWNERSHIP_ROWS">(), length);
}

}  // namespace

py::object _build_diff_view(Ctx& ctx, const Args& args) {
    py::handle regressions = args[0];

    py::object regions = kv::get(ctx, regressions, ctx.name<"regions">());
    std::vector<RegionRow> rows;
    // When regressions has no dictionary under regions, the view still comes back with empty
    // region, ranking and top lists.
    if (kv::is_dict(regions)) {
        py::object zero = kv::real(0.0);
        for (auto& [name, payload] : sorted_regions(ctx, regions)) {
            // A payload that is not a dictionary drops that region entirely; missing current,
            // baseline or delta read as 0.0.
            if (!kv::is_dict(payload)) continue;
            py::object current = kv::float_form(kv::get(ctx, payload, ctx.name<"current">(), zero));
            py::object baseline = kv::float_form(kv::get(ctx, payload, ctx.name<"baseline">(), zero));
            py::object delta = kv::float_form(kv::get(ctx, payload, ctx.name<"delta">(), zero));
            py::dict row;
            kv::dict_set(row, ctx.name<"region_name">(), name);
            kv::dict_set(row, ctx.name<"current_ratio">(), current);
            kv::dict_set(row, ctx.name<"baseline_ratio">(), baseline);
            kv::dict_set(row, ctx.name<"delta_ratio">(), delta);
            rows.push_back({std::move(row), name, std::move(current), std::move(baseline), std::move(delta)});
        }
    }

    // One impact row per region row, in region order; it holds the region row's own floats.
    std::vector<py::object> impact, names, magnitudes;
    std::vector<double> deltas;
    impact.reserve(rows.size());
    for (const RegionRow& r : rows) {
        // Reads the double straight from the float made by float_form.
        const double delta = PyFloat_AS_DOUBLE(r.delta.ptr());
        // The impact row names the region by its text form, while the region row keeps the
        // original key.
        py::object name = kv::str_form(r.name);
        py::object magnitude = kv::real(std::fabs(delta));
        py::dict row;
        kv::dict_set(row, ctx.name<"name">(), name);
        kv::dict_set(row, ctx.name<"delta_ratio">(), r.delta);
        // delta_percent scales the ratio, e.g. 0.125 gives 12.5.
        kv::dict_set(row, ctx.name<"delta_percent">(), kv::real(delta * 100.0));
        kv::dict_set(row, ctx.name<"current_ratio">(), r.current);
        kv::dict_set(row, ctx.name<"baseline_ratio">(), r.baseline);
        // A zero delta counts as growth; a NaN delta fails >= 0 and counts as shrink.
        kv::dict_set(row, ctx.name<"direction">(), delta >= 0 ? ctx.name<"growth">() : ctx.name<"shrink">());
        kv::dict_set(row, ctx.name<"abs_delta_ratio">(), magnitude);
        impact.push_back(std::move(row));
        names.push_back(std::move(name));
        magnitudes.push_back(std::move(magnitude));
        deltas.push_back(delta);
    }

    // impact_ranking: by (|delta|, name) descending.
    std::vector<py::object> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys.push_back(kv::steal(PyTuple_Pack(2, magnitudes[i].ptr(), names[i].ptr())));
    // Descending on (magnitude, name): deltas 0.1 for a and -0.1 for b tie on magnitude, so b
    // ranks first by its name.
    const std::vector<std::size_t> ranked = kv::sort_order(ctx, keys, true);

    // top_growth (delta > 0) by (delta, name) descending; top_shrink (delta < 0) ascending; both
    // taken from the ranked rows.
    std::vector<std::size_t> growth, shrink;
    std::vector<py::object> growth_keys, shrink_keys;
    for (std::size_t i : ranked) {
        const double d = deltas[i];
        // Zero and NaN deltas join neither list, so top_growth and top_shrink together can be
        // shorter than impact_ranking.
        if (!(d > 0) && !(d < 0)) continue;
        py::object key = kv::steal(PyTuple_Pack(2, rows[i].delta.ptr(), names[i].ptr()));
        (d > 0 ? growth : shrink).push_back(i);
        (d > 0 ? growth_keys : shrink_keys).push_back(std::move(key));
    }
    // Growth runs largest first with ties broken by name descending; shrink runs most negative
    // first with ties by name ascending, e.g. -0.3 before -0.1.
    kv::sort_by_keys(ctx, growth, growth_keys, true);
    kv::sort_by_keys(ctx, shrink, shrink_keys, false);

    py::object status = kv::str_form(kv::get(ctx, regressions, ctx.name<"status">(), ctx.name<"not_requested">()));
    py::object zero = kv::integer(0);
    py::object flash = kv::get(ctx, regressions, ctx.name<"flash_delta_bytes">(), zero);
    // A falsy value such as None or 0 becomes 0 before the int conversion, so a None delta gives 0
    // rather than failing.
    flash = kv::int_form(kv::or_default(flash, zero));
    py::object ram = kv::get(ctx, regressions, ctx.name<"ram_delta_bytes">(), zero);
    ram = kv::int_form(kv::or_default(ram, zero));

    // Region rows keep the sorted region order and are not capped.
    py::list region_rows(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        PyList_SET_ITEM(region_rows.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(rows[i].row.ptr()));

    py::dict view;
    kv::dict_set(view, ctx.name<"status">(), status);
    kv::dict_set(view, ctx.name<"flash_delta_bytes">(), flash);
    kv::dict_set(view, ctx.name<"ram_delta_bytes">(), ram);
    kv::dict_set(view, ctx.name<"regions">(), region_rows);
    // Each list holds the same impact row objects, so a row shown in several lists is one shared
    // dictionary.
    kv::dict_set(view, ctx.name<"impact_ranking">(), first_rows(impact, ranked, row_cap(ctx, ranked.size())));
    kv::dict_set(view, ctx.name<"top_growth">(), first_rows(impact, growth, row_cap(ctx, growth.size())));
    kv::dict_set(view, ctx.name<"top_shrink">(), first_rows(impact, shrink, row_cap(ctx, shrink.size())));
    return view;
}

}  // namespace tessary
