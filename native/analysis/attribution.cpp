/*
 * Finds a symbol's object by falling back through its location attributes and maps listed objects
 * to owning components; the relationship graph uses both to place symbols under objects and
 * objects under components.
 */
#include "analysis/attribution.hpp"

namespace tessary {

py::object object_key(const Ctx& ctx, py::handle symbol, bool* quiet) {
    // Every value read goes through the quiet check before its truthiness is tested, including the
    // one finally kept; the unknown_object fallback is not checked.
    auto read = [&](py::object value) {
        if (quiet && !quiet_value(value)) *quiet = false;
        return value;
    };
    py::object value = read(ctx.attr<"object_file">(symbol));
    if (!kv::truthy(value)) value = read(ctx.attr<"archive">(symbol));
    if (!kv::truthy(value)) value = read(ctx.attr<"compilation_unit">(symbol));
    if (!kv::truthy(value)) value = read(ctx.attr<"source_file">(symbol));
    if (!kv::truthy(value)) value = kv::borrow(ctx.name<"unknown_object">());
    return kv::strip(ctx, value);
}

ComponentByObject component_by_object(const Ctx& ctx, py::handle components) {
    ComponentByObject owners;
    kv::for_each(components, [&](py::handle group) {
        py::object component = kv::strip(ctx, ctx.attr<"name">(group));
        if (!kv::truthy(component)) component = kv::borrow(ctx.name<"Unassigned">());
        kv::for_each(ctx.attr<"objects">(group), [&](py::handle object) {
            py::object name = kv::strip(ctx, kv::str_form(object));
            if (kv::truthy(name)) owners.upsert(name, component);
        });
    });
    return owners;
}

}  // namespace tessary
