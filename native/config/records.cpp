// Placeholder until this concern is built.
#include "config/validator.hpp"

namespace validator {

void define_validation_issue(kv::Body& body) { body.bind("ValidationIssue", py::none()); }
void define_config_validation_error(kv::Body& body) { body.bind("ConfigValidationError", py::none()); }

}  // namespace validator
