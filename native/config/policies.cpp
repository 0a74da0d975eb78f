// `_validate_policies`: limits, ratios, partitions, OTA settings, region rules and suppressed
// categories of the "policies" section.
#include "config/validator.hpp"

namespace validator {

namespace {

// The limits and ratios are compared with the integers 0 and 1 through the host's operators.
struct Bounds {
    py::object zero = kv::integer(0);
    py::object one = kv::integer(1);

    bool at_most_zero(py::handle v) const { return kv::le(v, zero); }
    bool below_zero(py::handle v) const { return kv::lt(v, zero); }
    bool outside_ratio(py::handle v) const { return kv::le(v, zero) || kv::gt(v, one); }
};

// {name.lower() for name in names}
py::object lowered_set(const Ctx& ctx, py::handle names) {
    py::object result = kv::steal(PySet_New(nullptr));
    kv::for_each(names, [&](py::handle name) {
        if (PySet_Add(result.ptr(), kv::lower(ctx, name).ptr()) < 0) kv::raise();
    });
    return result;
}

}  // namespace

py::object _validate_policies(Ctx& ctx, const Args& args) {
    py::handle config = args[0];
    auto policies = [&] { return ctx.attr<"policies">(config); };
    const Bounds bounds;
    py::list issues;
    auto add = [&](py::handle path, PyObject* message) { kv::append(issues, make_issue(ctx, path, message)); };

    // An optional limit: null passes, anything else is tested.
    using Test = bool (Bounds::*)(py::handle) const;
    auto optional = [&](py::handle value, Test fails, PyObject* path, PyObject* message) {
        if (!value.is_none() && (bounds.*fails)(value)) add(path, message);
    };
    PyObject* const ratio_message = ctx.name<"value must be within (0, 1] when provided">();

    optional(ctx.attr<"warn_on_large_bss_symbol_kb">(policies()), &Bounds::at_most_zero,
             ctx.name<"policies.warn_on_large_bss_symbol_kb">(),
             ctx.name<"value must be a positive integer when provided">());
    optional(ctx.attr<"warn_on_near_capacity_ratio">(policies()), &Bounds::outside_ratio,
             ctx.name<"policies.warn_on_near_capacity_ratio">(), ratio_message);

    // Both limits of a pair are read before either is tested.
    py::object ram_growth = ctx.attr<"max_ram_growth_bytes">(policies());
    py::object flash_growth = ctx.attr<"max_flash_growth_bytes">(policies());
    PyObject* const growth_message = ctx.name<"value must be >= 0 when provided">();
    optional(ram_growth, &Bounds::below_zero, ctx.name<"policies.max_ram_growth_bytes">(), growth_message);
    optional(flash_growth, &Bounds::below_zero, ctx.name<"policies.max_flash_growth_bytes">(), growth_message);

    py::object slot_a = ctx.attr<"ota_slot_a_max_bytes">(policies());
    py::object slot_b = ctx.attr<"ota_slot_b_max_bytes">(policies());
    PyObject* const slot_message = ctx.name<"value must be > 0 when provided">();
    optional(slot_a, &Bounds::at_most_zero, ctx.name<"policies.ota_slot_a_max_bytes">(), slot_message);
    optional(slot_b, &Bounds::at_most_zero, ctx.name<"policies.ota_slot_b_max_bytes">(), slot_message);

    optional(ctx.attr<"ota_warn_ratio">(policies()), &Bounds::outside_ratio, ctx.name<"policies.ota_warn_ratio">(),
             ratio_message);

    kv::for_each_entry(ctx, ctx.attr<"partition_max_bytes">(policies()), [&](py::handle name, py::handle limit) {
        if (bounds.at_most_zero(limit))
            add(concat({ctx.name<"policies.partition_max_bytes.">(), path_piece(name)}),
                ctx.name<"value must be > 0">());
    });

    // The slot limits are read afresh; B only when A is null.
    const bool ota_configured = !ctx.attr<"ota_slot_a_max_bytes">(policies()).is_none() ||
                                !ctx.attr<"ota_slot_b_max_bytes">(policies()).is_none();
    if (ota_configured && !kv::truthy(ctx.attr<"ota_source_regions">(policies())))
        add(ctx.name<"policies.ota_source_regions">(),
            ctx.name<"at least one region is required when OTA slot limits are configured">());

    py::object cacheable = lowered_set(ctx, ctx.attr<"cacheable_regions">(policies()));
    py::object non_cacheable = lowered_set(ctx, ctx.attr<"non_cacheable_regions">(policies()));
    py::object both = kv::steal(PyNumber_And(cacheable.ptr(), non_cacheable.ptr()));
    // Each name is held while its path is formatted: that formatting may run code that changes
    // the sorted list.
    kv::for_each(kv::sorted_list(both), [&](py::handle region) {
        add(concat({ctx.name<"policies.cacheable_regions.">(), path_piece(region)}),
            ctx.name<"region cannot be both cacheable and non-cacheable">());
    });

    kv::for_each_entry(ctx, ctx.attr<"forbidden_component_regions">(policies()),
                       [&](py::handle component, py::handle regions) {
                           if (!kv::truthy(kv::strip(ctx, component)))
                               add(ctx.name<"policies.forbidden_component_regions">(),
                                   ctx.name<"component keys must be non-empty strings">());
                           if (!kv::truthy(regions))
                               add(concat({ctx.name<"policies.forbidden_component_regions.">(), path_piece(component)}),
                                   ctx.name<"at least one restricted region is required">());
                       });

    // The accepted categories are the values of the enumeration's members, gathered before the
    // suppressed list is read.
    py::object allowed = kv::steal(PySet_New(nullptr));
    kv::for_each(ctx.global<"IssueCategory">(), [&](py::handle member) {
        if (PySet_Add(allowed.ptr(), ctx.attr<"value">(member).ptr()) < 0) kv::raise();
    });
    py::object expected;  // "', expected one of: " and the sorted values, made at the first unknown entry
    Py_ssize_t position = 0;
    kv::for_each(ctx.attr<"suppress_categories">(policies()), [&](py::handle category) {
        const Py_ssize_t index = position++;
        if (kv::contains(allowed, category)) return;
        py::object path = kv::steal(PyUnicode_FromFormat("policies.suppress_categories[%zd]", index));
        py::object shown = path_piece(category);
        if (!expected) {
            py::object joined = kv::steal(PyUnicode_Join(ctx.name<", ">(), kv::sorted_list(allowed).ptr()));
            expected = concat({ctx.name<"', expected one of: ">(), joined});
        }
        add(path, concat({ctx.name<"unknown category '">(), shown, expected}).ptr());
    });

    return issues;
}

}  // namespace validator
