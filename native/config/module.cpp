// The module body of korvane.config.validator: imports, the two classes, then the functions.
#include "config/validator.hpp"

namespace validator {
namespace {

using kv::pos;

// The module docstring, given to the table as its last field; it is the only description of the
// two public functions and the records they return.
constexpr const char* kModuleDoc =
    "Checks of a configuration mapping.\n"
    "\n"
    "validate_config_dict() returns the problems of a configuration as ValidationIssue records (path,\n"
    "message; render() gives \"path: message\"); validate_or_raise() raises them together as one\n"
    "ConfigValidationError, a ValueError whose issues attribute holds them.\n";

// Docstring of validate_config_dict. It says that a non-table section ends the check before the
// schema runs, and that a schema ValueError yields one issue; validate_config_dict below keeps
// both rules.
constexpr const char* kValidateDoc =
    "The problems of a configuration mapping.\n"
    "\n"
    "data: a dict with the optional sections \"project\", \"inputs\", \"reports\", \"budgets\",\n"
    "    \"policies\", \"groups\" and \"telemetry\", each a dict (a table).\n"
    "\n"
    "Returns a new list of ValidationIssue, empty when the configuration is valid. A section that is\n"
    "not a table gives one \"expected table\" issue per such section and ends the check there; a value\n"
    "the schema rejects gives that one issue; otherwise every problem is reported. data without get()\n"
    "raises AttributeError.\n";

// Docstring of validate_or_raise. The message format it states comes from
// config_validation_error_init, which joins the render() texts.
constexpr const char* kValidateOrRaiseDoc =
    "Check a configuration mapping; return None when it is valid.\n"
    "\n"
    "data: as for validate_config_dict().\n"
    "\n"
    "Raises ConfigValidationError (a ValueError) when validate_config_dict(data) finds problems: its\n"
    "issues attribute holds them, its message is their render() texts joined with \"; \".\n";

// Each entry gives a host-visible name, the C++ implementation and its positional parameters; only
// the two public functions carry a docstring. The last two entries are found by name ("render",
// "__init__") when the classes are built, so those strings must match the lookups in the class
// builders.
const kv::Function kFunctions[] = {
    {"_is_mapping", _is_mapping, {pos("value")}},
    {"_validate_section_types", _validate_section_types, {pos("data")}},
    {"_validate_inputs_presence", _validate_inputs_presence, {pos("config")}},
    {"_validate_budgets", _validate_budgets, {pos("config")}},
    {"_validate_policies", _validate_policies, {pos("config")}},
    {"_validate_groups", _validate_groups, {pos("config")}},
    {"_validate_local_path", _validate_local_path, {pos("value"), pos("field_path")}},
    {"_validate_local_only_paths", _validate_local_only_paths, {pos("config")}},
    {"_validate_telemetry", _validate_telemetry, {pos("config")}},
    {"validate_config_dict", validate_config_dict, {pos("data")}, kValidateDoc},
    {"validate_or_raise", validate_or_raise, {pos("data")}, kValidateOrRaiseDoc},
    // Methods of the module's classes, not bound as module attributes.
    {"render", validation_issue_render, {pos("self")}},
    {"__init__", config_validation_error_init, {pos("self"), pos("issues")}},
};
// The count comes from the array, so adding an entry also updates the table and the template
// argument of init_module.
constexpr std::size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

// Runs at import in a fixed order. The imports come first because the class builders and the
// functions read dataclass, Mapping, KorvaneConfig, IssueCategory and is_remote_reference as
// module globals. ValidationIssue is built before ConfigValidationError. The method entries are
// left out of functions(), so they are not module attributes.
void module_body(kv::Body& b) {
    b.import_from("collections.abc", {"Mapping"});
    b.import_from("dataclasses", {"dataclass"});
    b.import_from("korvane.config.defaults", {"ConfigValue"});
    b.import_from("korvane.config.schema", {"KorvaneConfig"});
    b.import_from("korvane.domain", {"IssueCategory"});
    b.import_from("korvane.security", {"is_remote_reference"});
    // Needs `dataclass` already bound by the import above.
    define_validation_issue(b);
    define_config_validation_error(b);
    b.functions({"_is_mapping", "_validate_section_types", "_validate_inputs_presence", "_validate_budgets",
                 "_validate_policies", "_validate_groups", "_validate_local_path", "_validate_local_only_paths",
                 "_validate_telemetry", "validate_config_dict", "validate_or_raise"});
}

// Static table that PyInit_validator receives as a template argument, so it must live for the
// whole process.
kv::ModuleTable kModule{"korvane.config.validator", kFunctions, kFunctionCount, &module_body, nullptr,
                        kModuleDoc};

}  // namespace
}  // namespace validator

// The interpreter looks for this entry point by the module's last name component.
PyMODINIT_FUNC PyInit_validator() { return kv::init_module<validator::kModule, validator::kFunctionCount>(); }
