// The module body of korvane.analysis.tessary: imports, constants, `_Interval` and functions,
// bound in this order.
#include "analysis/symbol_table.hpp"

namespace tessary {
namespace {

using kv::Default;
using kv::kw;
using kv::pos;
using kv::varargs;

// The module's docstring, handed to the module table below together with the module name.
constexpr const char* kModuleDoc =
    "Build model to visualization contract \"viz-1.0.0\".\n"
    "\n"
    "build_visualization_contract() turns the normalized build model of one firmware build, with the\n"
    "analysis results passed beside it, into one tree of dicts and lists for a report renderer: per-region\n"
    "layouts of section, padding and free ranges, ownership views, a diff view, optional relationship\n"
    "views and a policy issue index. Nothing is kept between calls; the arguments are only read.\n";

// The docstring of build_visualization_contract, attached as the fourth field of its entry in
// kFunctions; the keyword names it describes must match that entry's parameter list.
constexpr const char* kContractDoc =
    "Build the visualization contract \"viz-1.0.0\" of one build.\n"
    "\n"
    "model: a NormalizedBuildModel (symbols, sections, memory_regions, stack_heap_hints).\n"
    "region_usage: dict of region name -> RegionUsageResult; a region without an entry gets\n"
    "    figures worked out from its sections.\n"
    "padding_waste: a PaddingWasteResult, whose by_region gives each region's padding bytes.\n"
    "components: list of ComponentGroup.\n"
    "issues: list of Issue (affected_entities name sections and regions).\n"
    "regressions: the comparison with a baseline build, a dict: \"status\", \"flash_delta_bytes\",\n"
    "    \"ram_delta_bytes\", \"sections\" (name -> {\"delta_bytes\": bytes}) and \"regions\"\n"
    "    (name -> {\"current\", \"baseline\", \"delta\"} utilization ratios); {} when there is none.\n"
    "features: dict with \"sankey_enabled\" and \"relationship_graph_enabled\"; None turns both\n"
    "    relationship views off.\n"
    "\n"
    "Returns a new dict with the keys schema_version, address_units, address_format, features,\n"
    "regions, ownership, diff, relationships, policy_issue_index and notes. Missing keys take their\n"
    "defaults; a missing attribute or a value of the wrong type raises the host's own error\n"
    "(AttributeError, TypeError, ValueError, ...) and no partial contract is returned.\n";

// This docstring goes with _table_contracts, whose entry below takes no parameters.
constexpr const char* kTableContractsDoc =
    "The number of contracts this module has built from a table of their symbols read once, up\n"
    "front (the way taken when the call can run none of the caller's code). For tests.\n";

// Each entry pairs a host-visible name with its C++ implementation and a parameter list built with
// pos, kw and varargs; a Default gives the value used when that argument is left out. The names
// passed to b.functions in module_body bind these entries, so each name there must have an entry
// here.
const kv::Function kFunctions[] = {
    {"build_visualization_contract", build_visualization_contract,
     {pos("model"), kw("region_usage"), kw("padding_waste"), kw("components"), kw("issues"),
      kw("regressions"), kw("features", Default::None)},
     kContractDoc},
    {"_build_region_layout", _build_region_layout,
     {kw("region"), kw("sections"), kw("section_symbols"), kw("issues_by_entity"),
      kw("section_baseline_deltas"), kw("stack_heap_hints"), kw("usage"), kw("padding_bytes")}},
    {"_build_region_render_hints", _build_region_render_hints,
     {kw("region"), kw("total_region_bytes"), kw("regions_count")}},
    {"_clamp", _clamp, {pos("value"), pos("lower"), pos("upper")}},
    {"_section_range_payload", _section_range_payload,
     {kw("region_name"), kw("section"), kw("section_start"), kw("section_end"), kw("region_size"),
      kw("kind"), kw("role"), kw("symbols"), kw("issue_ids"), kw("baseline_delta")}},
    {"_section_panel_data", _section_panel_data,
     {kw("section"), kw("symbols"), kw("owners"), kw("issue_ids"), kw("baseline_delta")}},
    {"_build_ownership_views", _build_ownership_views,
     {kw("symbols"), kw("section_map"), kw("section_to_region"), kw("components")}},
    {"_build_diff_view", _build_diff_view, {pos("regressions")}},
    {"_normalize_feature_flags", _normalize_feature_flags, {pos("features")}},
    {"_build_relationship_views", _build_relationship_views,
     {kw("model"), kw("section_map"), kw("section_to_region"), kw("components"), kw("feature_flags")}},
    {"_build_sankey_view", _build_sankey_view, {kw("model"), kw("section_map"), kw("section_to_region")}},
    {"_build_relationship_graph_view", _build_relationship_graph_view,
     {kw("model"), kw("section_to_region"), kw("components")}},
    {"_section_kind", _section_kind,
     {pos("section_name"), pos("region_name"), kw("stack_hint_sections"), kw("heap_hint_sections")}},
    {"_section_role", _section_role, {pos("section_name"), pos("region_name", Default::EmptyText)}},
    {"_contains_token", _contains_token, {pos("value"), pos("tokens")}},
    {"_symbols_by_section", _symbols_by_section, {pos("symbols")}},
    {"_owners_from_symbols", _owners_from_symbols, {pos("symbols")}},
    {"_issues_by_entity", _issues_by_entity, {pos("issues")}},
    {"_policy_issue_index", _policy_issue_index, {pos("issues")}},
    {"_section_baseline_deltas", _section_baseline_deltas, {pos("regressions")}},
    {"_merge_issue_ids", _merge_issue_ids, {varargs("id_groups")}},
    {"_free_intervals", _free_intervals, {pos("start"), pos("end"), pos("occupied")}},
    {"_clip_interval", _clip_interval, {pos("interval"), kw("lower"), kw("upper")}},
    {"_synthetic_range_payload", _synthetic_range_payload,
     {kw("range_id"), kw("kind"), kw("label"), kw("start"), kw("end"), kw("region_size"),
      kw("is_inter_section_gap", Default::False)}},
    {"_boundary_payload", _boundary_payload, {pos("boundaries"), kw("region_start"), kw("region_end")}},
    {"_category_for_ownership", _category_for_ownership, {kw("region_name"), kw("section")}},
    {"_table_contracts", _table_contracts, {}, kTableContractsDoc},
};
// The count is derived from the array itself, so adding or removing an entry keeps it right. It is
// passed both to the module table and to init_module.
constexpr std::size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

// This builds a host tuple of str objects from C strings. The tuple is sized from the initializer
// list, so every slot is filled before it is returned. The token constants are bound as these
// tuples.
py::tuple texts(std::initializer_list<const char*> items) {
    py::tuple t(items.size());
    std::size_t i = 0;
    for (const char* s : items) t[i++] = py::str(s);
    return t;
}

// This is the METH_O function behind the size property. The module arrives as self, because
// PyCFunction_NewEx below binds it that way, and the _Interval instance arrives as the single
// argument.
PyObject* size_getter(PyObject* module, PyObject* interval) {
    try {
        // A Ctx is rebuilt from the module's state on every call, since nothing is cached between
        // calls.
        Ctx ctx{module, static_cast<kv::ModuleState*>(PyModule_GetState(module))};
        // release() hands the new reference to the interpreter as this function's return value.
        return interval_size(ctx, interval).release().ptr();
    } catch (...) {
        // No C++ exception may cross into the interpreter: it becomes a host error here, and
        // nullptr signals that error as the C API requires.
        kv::set_error_from_current_exception();
        return nullptr;
    }
}

// This definition must outlive the function object made from it, because PyCFunction_NewEx keeps a
// pointer to it rather than a copy.
PyMethodDef kSizeGetter = {"size", size_getter, METH_O, "The number of addresses of the interval."};

// `@dataclass(slots=True) class _Interval: start: int; end: int; size (property)`, made with the
// module's own `dataclass`.
void define_interval(kv::Body& body) {
    Ctx ctx = body.ctx();
    // The module name is set as the getter's __module__ and as the class's __module__, so both
    // report this module.
    py::object module_name = kv::steal(PyModule_GetNameObject(ctx.module));
    py::object getter = kv::steal(PyCFunction_NewEx(&kSizeGetter, ctx.module, module_name.ptr()));
    py::dict annotations;
    annotations["start"] = "int";
    annotations["end"] = "int";
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = "_Interval";
    ns["__annotations__"] = annotations;
    // property(getter) is built here. When the property is read, the host calls the getter with
    // the instance, which reaches size_getter as its interval argument.
    ns["size"] = kv::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), getter.ptr()));
    // The "s()O" format builds the three arguments of type(name, bases, namespace): the name, an
    // empty tuple of bases and ns.
    py::object cls = kv::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()O",
                                                     "_Interval", ns.ptr()));
    // This reads the dataclass bound by the import in module_body, so define_interval has to run
    // after that import.
    py::object dataclass = ctx.global<"dataclass">();
    py::dict options;
    options["slots"] = true;
    // dataclass(slots=True) returns a decorator; applying it to cls gives the class that is then
    // bound as _Interval.
    py::object decorator = kv::steal(PyObject_Call(dataclass.ptr(), py::tuple().ptr(), options.ptr()));
    body.bind("_Interval", kv::steal(PyObject_CallOneArg(decorator.ptr(), cls.ptr())));
}

// The order of steps matters. Imports come first because later steps read their globals:
// remember_host_regex reads re and define_interval reads dataclass. The constants, _Interval and
// the two groups of functions follow in that order.
void module_body(kv::Body& b) {
    b.import_module("re");
    b.import_from("collections", {"defaultdict"});
    b.import_from("collections.abc", {"Mapping"});
    b.import_from("dataclasses", {"dataclass"});
    b.import_from("typing", {"Any", "cast"});
    b.import_from("korvane.analysis.padding_waste", {"PaddingWasteResult"});
    b.import_from("korvane.analysis.region_usage", {"RegionUsageResult"});
    b.import_from("korvane.domain",
                  {"ComponentGroup", "Issue", "IssueCategory", "SectionPlacement", "SymbolEntry"});
    b.import_from("korvane.toolchains.base", {"NormalizedBuildModel"});
    // This stores the re.search and re.IGNORECASE objects present right now. region_matches later
    // takes its ASCII substring path only while the module's re still yields these same objects; a
    // replaced search or flag is called instead.
    remember_host_regex(b);

    // The schema version string carried by every contract, the same one named in the docstrings.
    b.bind("VISUALIZATION_SCHEMA_VERSION", py::str("viz-1.0.0"));
    b.bind("_MAX_RANGE_SYMBOLS", py::int_(24));
    // row_cap reads this through ctx.global on each call, so rebinding the module attribute
    // changes how many ownership rows are kept.
    b.bind("_MAX_OWNERSHIP_ROWS", py::int_(200));
    b.bind("_MAX_TREEMAP_SYMBOLS_PER_OBJECT", py::int_(40));
    b.bind("_MAX_TREEMAP_OBJECTS_PER_COMPONENT", py::int_(80));
    b.bind("_MAX_SANKEY_INPUT_NODES", py::int_(160));
    b.bind("_MAX_SANKEY_OUTPUT_NODES", py::int_(180));
    b.bind("_MAX_SANKEY_LINKS", py::int_(700));
    b.bind("_MAX_GRAPH_COMPONENT_NODES", py::int_(24));
    b.bind("_MAX_GRAPH_OBJECT_NODES", py::int_(120));
    b.bind("_MAX_GRAPH_SYMBOL_NODES", py::int_(160));
    b.bind("_MAX_GRAPH_LINKS", py::int_(1200));
    // The token constants are tuples of lower-case words, bound once at import.
    b.bind("_STACK_TOKENS", texts({"stack", "stacks"}));
    b.bind("_HEAP_TOKENS", texts({"heap"}));
    b.bind("_RESERVED_TOKENS", texts({"reserved"}));
    b.bind("_PROTECTED_TOKENS", texts({"protect", "protected", "secure"}));
    b.bind("_RENDER_LAYOUT_MODE", py::str("segmented-stacked"));
    b.bind("_RENDER_MIN_HEIGHT_PX", py::int_(180));
    b.bind("_RENDER_BASE_HEIGHT_PX", py::int_(220));
    b.bind("_RENDER_MAX_HEIGHT_PX", py::int_(760));

    // This comes after the imports and the constants. It binds _Interval before the functions are
    // bound.
    define_interval(b);
    remember_natives(b);

    // This first group of functions is bound before the _ROLE_* token constants; the second group
    // is bound after them.
    b.functions({"build_visualization_contract", "_build_region_layout", "_build_region_render_hints",
                 "_clamp", "_section_range_payload", "_section_panel_data", "_build_ownership_views",
                 "_build_diff_view", "_normalize_feature_flags", "_build_relationship_views",
                 "_build_sankey_view", "_build_relationship_graph_view", "_section_kind"});
    b.bind("_ROLE_VECTOR_TOKENS",
           texts({"vector", "intvec", "isr_vector", "isr_table", "reset_vector", ".vectors"}));
    b.bind("_ROLE_BSS_TOKENS", texts({".bss", "$$zi", "$zi$", ".sbss", ".tbss", ".noinit"}));
    b.bind("_ROLE_DATA_TOKENS", texts({".data", "$$rw", "$rw$", ".sdata", ".tdata", ".rwdata", ".initdata"}));
    b.bind("_ROLE_RODATA_TOKENS", texts({".rodata", ".srodata", ".rdata", ".const", "$$ro$$ro", "$ro$ro",
                                         ".init_array", ".fini_array"}));
    b.bind("_ROLE_TEXT_TOKENS", texts({".text", ".init", ".fini", ".plt", "$$ro$$code", "$ro$code"}));
    b.bind("_ROLE_HEAP_TOKENS", texts({"heap"}));
    b.bind("_ROLE_STACK_TOKENS", texts({"stack", "cstack"}));
    b.functions({"_section_role", "_contains_token", "_symbols_by_section", "_owners_from_symbols",
                 "_issues_by_entity", "_policy_issue_index", "_section_baseline_deltas", "_merge_issue_ids",
                 "_free_intervals", "_clip_interval", "_synthetic_range_payload", "_boundary_payload",
                 "_category_for_ownership", "_table_contracts"});
}

// The module table ties together the dotted module name, the function table and its count,
// module_body as the body to run, and kModuleDoc.
kv::ModuleTable kModule{"korvane.analysis.tessary", kFunctions, kFunctionCount, &module_body, nullptr,
                        kModuleDoc};

}  // namespace
}  // namespace tessary

// The host finds this entry point by the last part of the module name, so PyInit_tessary must stay
// in step with "korvane.analysis.tessary".
PyMODINIT_FUNC PyInit_tessary() { return kv::init_module<tessary::kModule, tessary::kFunctionCount>(); }
