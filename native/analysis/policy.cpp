// The policy issue index of a contract: one summary per issue id, in ascending id order.
#include "analysis/tessary.hpp"

#include "common/sorting.hpp"

#include <vector>

namespace tessary {

namespace {

// `category in (IssueCategory.POLICY, IssueCategory.RESERVED, IssueCategory.OVERFLOW)`, the
// enumeration and its members read from the module at each test.
bool is_policy_violation(Ctx& ctx, py::handle category) {
    // The enumeration is fetched from the module again for each member and on every call, so the
    // test always sees the current IssueCategory and builds a fresh three-member tuple per issue.
    py::object policy = ctx.attr<"POLICY">(ctx.global<"IssueCategory">());
    py::object reserved = ctx.attr<"RESERVED">(ctx.global<"IssueCategory">());
    py::object overflow = ctx.attr<"OVERFLOW">(ctx.global<"IssueCategory">());
    py::object violations = kv::steal(PyTuple_Pack(3, policy.ptr(), reserved.ptr(), overflow.ptr()));
    return kv::contains(violations, category);
}

// Severity and category are stored as their `.value`, but the violation flag tests the category
// member itself, read a second time from the issue.
py::dict policy_entry(Ctx& ctx, py::handle issue) {
    py::dict entry;
    kv::dict_set(entry, ctx.name<"id">(), ctx.attr<"id">(issue));
    kv::dict_set(entry, ctx.name<"severity">(), ctx.attr<"value">(ctx.attr<"severity">(issue)));
    kv::dict_set(entry, ctx.name<"category">(), ctx.attr<"value">(ctx.attr<"category">(issue)));
    kv::dict_set(entry, ctx.name<"title">(), ctx.attr<"title">(issue));
    kv::dict_set(entry, ctx.name<"description">(), ctx.attr<"description">(issue));
    kv::dict_set(entry, ctx.name<"affected_entities">(), kv::to_list(ctx.attr<"affected_entities">(issue)));
    const bool violation = is_policy_violation(ctx, ctx.attr<"category">(issue));
    kv::dict_set(entry, ctx.name<"is_policy_violation">(), kv::boolean(violation));
    return entry;
}

}  // namespace

// The issues are first gathered into a vector, then sorted by their ids, which are read once here
// as keys.
py::object _policy_issue_index(Ctx& ctx, const Args& args) {
    std::vector<py::object> issues;
    kv::for_each(args[0], [&](py::handle issue) { issues.push_back(kv::borrow(issue.ptr())); });
    std::vector<py::object> ids;
    ids.reserve(issues.size());
    for (const py::object& issue : issues) ids.push_back(ctx.attr<"id">(issue));
    kv::sort_by_keys(ctx, issues, ids, false);

    py::dict index;
    // The id is read again for the key; when two issues share an id, the later one in sorted order
    // replaces the earlier entry.
    for (const py::object& issue : issues) {
        py::object key = ctx.attr<"id">(issue);
        kv::dict_set(index, key, policy_entry(ctx, issue));
    }
    return index;
}

}  // namespace tessary
