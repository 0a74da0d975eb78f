// korvane.config.validator: checks a configuration mapping and reports every problem found.
#pragma once

#include "common/binding.hpp"
#include "common/mappings.hpp"
#include "common/texts.hpp"
#include "common/values.hpp"

#include <initializer_list>

namespace validator {

namespace py = pybind11;
using kv::Args;
using kv::Ctx;
using kv::concat;

// Each function is a module attribute of the same name; see module.cpp for the signatures.
#define VALIDATOR_FUNCTION(name) py::object name(Ctx& ctx, const Args& args)
VALIDATOR_FUNCTION(_is_mapping);
VALIDATOR_FUNCTION(_validate_section_types);
VALIDATOR_FUNCTION(_validate_inputs_presence);
VALIDATOR_FUNCTION(_validate_budgets);
VALIDATOR_FUNCTION(_validate_policies);
VALIDATOR_FUNCTION(_validate_groups);
VALIDATOR_FUNCTION(_validate_local_path);
VALIDATOR_FUNCTION(_validate_local_only_paths);
VALIDATOR_FUNCTION(_validate_telemetry);
VALIDATOR_FUNCTION(validate_config_dict);
VALIDATOR_FUNCTION(validate_or_raise);
// Methods of the two classes: `ValidationIssue.render(self)`, `ConfigValidationError.__init__(self, issues)`.
VALIDATOR_FUNCTION(validation_issue_render);
VALIDATOR_FUNCTION(config_validation_error_init);
#undef VALIDATOR_FUNCTION

// Binds `ValidationIssue` and `ConfigValidationError` (the module body calls them in this order).
void define_validation_issue(kv::Body& body);
void define_config_validation_error(kv::Body& body);

// ValidationIssue(path, message), through the module's current `ValidationIssue`.
py::object make_issue(const Ctx& ctx, py::handle path, py::handle message);

// A key, name or position as it enters an issue path: a text unchanged, anything else formatted
// with format(value, "").
inline py::object path_piece(py::handle value) {
    return PyUnicode_Check(value.ptr()) ? kv::borrow(value.ptr()) : kv::format_form(value);
}

}  // namespace validator
