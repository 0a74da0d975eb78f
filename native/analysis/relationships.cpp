// Feature switches of the contract and the relationship views they turn on.
#include "analysis/tessary.hpp"

namespace tessary {

namespace {

// Only the boolean True switches a view on; nothing else is converted.
bool switched_on(py::handle value) { return value.ptr() == Py_True; }

}  // namespace

// Builds a new dict with just these two keys, each a real bool; a features value that is not a
// Mapping (None, a list) turns both off, and inside a Mapping only the value True counts, so 1 or
// "yes" still gives False.
py::object _normalize_feature_flags(Ctx& ctx, const Args& args) {
    py::handle features = args[0];
    bool sankey = false;
    bool graph = false;
    py::object mapping_type = ctx.global<"Mapping">();
    // PyObject_IsInstance answers -1 when the check itself fails, and that error is raised.
    const int is_mapping = PyObject_IsInstance(features.ptr(), mapping_type.ptr());
    if (is_mapping < 0) kv::raise();
    if (is_mapping) {
        sankey = switched_on(kv::get(ctx, features, ctx.name<"sankey_enabled">()));
        graph = switched_on(kv::get(ctx, features, ctx.name<"relationship_graph_enabled">()));
    }
    py::dict flags;
    kv::dict_set(flags, ctx.name<"sankey_enabled">(), kv::boolean(sankey));
    kv::dict_set(flags, ctx.name<"relationship_graph_enabled">(), kv::boolean(graph));
    return flags;
}

// Unlike the normalizer, this reads the flags by truthiness, and a missing key takes the False
// default, so any mapping works; with both views off the result is an empty dict.
py::object _build_relationship_views(Ctx& ctx, const Args& args) {
    py::handle model = args[0], section_map = args[1], section_to_region = args[2], components = args[3],
               feature_flags = args[4];
    py::object no = kv::boolean(false);
    py::dict views;
    // Each builder is called through the context by name, only when its flag is on.
    if (kv::truthy(kv::get(ctx, feature_flags, ctx.name<"sankey_enabled">(), no)))
        kv::dict_set(views, ctx.name<"sankey">(),
                     ctx.call<"_build_sankey_view", "model", "section_map", "section_to_region">(
                         model, section_map, section_to_region));
    if (kv::truthy(kv::get(ctx, feature_flags, ctx.name<"relationship_graph_enabled">(), no)))
        kv::dict_set(views, ctx.name<"graph">(),
                     ctx.call<"_build_relationship_graph_view", "model", "section_to_region", "components">(
                         model, section_to_region, components));
    return views;
}

}  // namespace tessary
