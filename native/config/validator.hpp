// korvane.config.validator: checks a configuration mapping and reports every problem found.
#pragma once

#include "common/binding.hpp"
#include "common/values.hpp"

namespace validator {

namespace py = pybind11;
using kv::Args;
using kv::Ctx;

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
#undef VALIDATOR_FUNCTION

// Binds `ValidationIssue` and `ConfigValidationError` (the module body calls them in this order).
void define_validation_issue(kv::Body& body);
void define_config_validation_error(kv::Body& body);

}  // namespace validator
