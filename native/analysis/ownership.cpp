// _build_ownership_views: who owns the bytes of a build, by component, object and symbol, and
// _category_for_ownership: whether a symbol's bytes count as flash, ram or other memory.
#include "analysis/attribution.hpp"
#include "analysis/ownership.hpp"

#include "common/slicing.hpp"
#include "common/sorting.hpp"

#include <algorithm>
#include <ranges>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tessary {

namespace ownership {

Int Int::of(py::handle int_value) {
    Int r;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(int_value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) kv::raise();
    if (overflow != 0)
        r.big_ = kv::borrow(int_value.ptr());
    else
        r.small_ = v;
    return r;
}

void Int::add(const Int& other) {
    long long sum = 0;
    if (!big_ && !other.big_ && !__builtin_add_overflow(small_, other.small_, &sum)) {
        small_ = sum;
        return;
    }
    big_ = kv::add(object(), other.object());
}

py::object Int::object() const { return big_ ? big_ : kv::integer(small_); }

}  // namespace ownership

namespace {

using ownership::Attribution;
using ownership::Component;
using ownership::Int;
using ownership::ObjectRecord;
using ownership::SymbolRow;
using ownership::first_in_order;
using ownership::text_form;

// ---------------------------------------------------------------------------------------------
// Category of a section.

// `word in text.lower()` for an ASCII text, without making the lower-cased copy.
bool ascii_contains_folded(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) break;
            ++k;
        }
        if (k == word.size()) return true;
    }
    return false;
}

std::string_view ascii_view(PyObject* text) {
    return {reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

bool is_ascii_text(PyObject* v) { return PyUnicode_CheckExact(v) && PyUnicode_IS_ASCII(v); }

// `module.attr` for an imported module; a plain module's own dictionary is read directly.
template <kv::Lit L>
py::object module_attr(const Ctx& ctx, py::handle module) {
    if (Py_TYPE(module.ptr()) == &PyModule_Type) {
        PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), ctx.name<L>());
        if (found) return kv::borrow(found);
        if (PyErr_Occurred()) kv::raise();
    }
    return ctx.attr<L>(module);
}

// `section.execution_region and re.search(pattern, section.execution_region, re.IGNORECASE)`,
// true when it finds a match. With the host's own `re.search` and flag, an ASCII text is searched
// here: each pattern is an alternation of plain words, so a match is any word occurring in the
// text with ASCII case ignored. `words` are the alternatives that every other one contains.
template <kv::Lit Pattern>
bool region_matches(const Ctx& ctx, py::handle section, std::initializer_list<std::string_view> words) {
    if (!kv::truthy(ctx.attr<"execution_region">(section))) return false;
    py::object search = module_attr<"search">(ctx, ctx.global<"re">());
    py::object region = ctx.attr<"execution_region">(section);
    py::object flag = module_attr<"IGNORECASE">(ctx, ctx.global<"re">());
    if (search.ptr() == ctx.original<"re.search">() && flag.ptr() == ctx.original<"re.IGNORECASE">() &&
        is_ascii_text(region.ptr())) {
        const std::string_view text = ascii_view(region.ptr());
        for (std::string_view w : words)
            if (ascii_contains_folded(text, w)) return true;
        return false;
    }
    PyObject* argv[] = {nullptr, ctx.name<Pattern>(), region.ptr(), flag.ptr()};
    py::object match = kv::steal(PyObject_Vectorcall(search.ptr(), argv + 1, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                     nullptr));
    return kv::truthy(match);
}

// The lower-cased section name and the substring tests made on it.
class LoweredName {
public:
    LoweredName(const Ctx& ctx, py::handle section) : ctx_(ctx) {
        py::object name = ctx.attr<"name">(section);
        if (is_ascii_text(name.ptr())) {
            ascii_ = ascii_view(name.ptr());
            name_ = std::move(name);  // keeps the text alive
        } else {
            lowered_ = kv::lower(ctx, name);
        }
    }

    template <kv::Lit Word>
    bool has() const {
        if (name_) return ascii_contains_folded(ascii_, Word.value);
        return kv::contains(lowered_, ctx_.name<Word>());
    }

private:
    const Ctx& ctx_;
    py::object name_;
    std::string_view ascii_;
    py::object lowered_;
};

PyObject* category_of(const Ctx& ctx, py::handle section) {
    if (!kv::truthy(section)) return ctx.name<"other">();
    LoweredName name(ctx, section);
    if (region_matches<"flash|rom">(ctx, section, {"flash", "rom"})) return ctx.name<"flash">();
    // "sram" contains "ram", "dtcm" and "itcm" contain "tcm".
    if (region_matches<"ram|sram|dtcm|itcm|tcm">(ctx, section, {"ram", "tcm"})) return ctx.name<"ram">();
    if (name.has<"text">() || name.has<"rodata">()) return ctx.name<"flash">();
    if (name.has<"data">() || name.has<"bss">() || name.has<"heap">() || name.has<"stack">() ||
        name.has<"noinit">())
        return ctx.name<"ram">();
    return ctx.name<"other">();
}

// ---------------------------------------------------------------------------------------------
// Owners and attribution.

// max(size, 0), or nothing when that is at most 0 (the symbol leaves no trace).
py::object positive_size(py::handle raw) {
    if (PyLong_CheckExact(raw.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(raw.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) kv::raise();
        if (overflow > 0 || (overflow == 0 && v > 0)) return kv::borrow(raw.ptr());
        return {};
    }
    py::object size = kv::floor0(raw);
    py::object zero = kv::integer(0);
    if (kv::le(size, zero)) return {};
    return size;
}

// A value whose truth test and text form run no code of the caller's: an exact text or None.
bool plain_text_or_none(py::handle v) { return v.ptr() == Py_None || PyUnicode_CheckExact(v.ptr()); }

class Attributor {
public:
    Attributor(Ctx& ctx, py::handle section_map, py::handle section_to_region, ComponentByObject owners)
        : ctx_(ctx), section_map_(section_map), section_to_region_(section_to_region), owners_(std::move(owners)) {}

    // Room for the symbols of a list or tuple (asking any other iterable would run its code).
    void reserve(py::handle symbols) {
        Py_ssize_t n = 0;
        if (PyList_CheckExact(symbols.ptr())) n = PyList_GET_SIZE(symbols.ptr());
        if (PyTuple_CheckExact(symbols.ptr())) n = PyTuple_GET_SIZE(symbols.ptr());
        at_.rows.reserve(static_cast<std::size_t>(n));
        at_.sizes.reserve(static_cast<std::size_t>(n));
    }

    void add(py::handle symbol) {
        py::object size = positive_size(ctx_.attr<"size">(symbol));
        if (!size) return;

        // The object name: the first truthy of object_file, archive, compilation_unit and
        // source_file, else "unknown_object", stripped. The row reuses what was read here.
        py::object object_file = ctx_.attr<"object_file">(symbol);
        py::object archive, source_file, chosen;
        if (kv::truthy(object_file)) {
            chosen = object_file;
        } else {
            archive = ctx_.attr<"archive">(symbol);
            if (kv::truthy(archive)) {
                chosen = archive;
            } else {
                py::object unit = ctx_.attr<"compilation_unit">(symbol);
                if (kv::truthy(unit)) {
                    chosen = std::move(unit);
                } else {
                    source_file = ctx_.attr<"source_file">(symbol);
                    chosen = kv::truthy(source_file) ? source_file : kv::borrow(ctx_.name<"unknown_object">());
                }
            }
        }
        const std::size_t oi = object_of(chosen);

        py::object section_name = ctx_.attr<"section_name">(symbol);
        if (!kv::truthy(section_name)) section_name = kv::borrow(ctx_.name<"">());
        section_name = kv::strip(ctx_, section_name);
        py::object region = kv::get(ctx_, section_to_region_, section_name, ctx_.name<"">());
        py::object section = kv::get(ctx_, section_map_, section_name);
        py::object category = ctx_.call<"_category_for_ownership", "region_name", "section">(region, section);

        ObjectRecord& record = at_.objects[oi];
        if (PyLong_CheckExact(size.ptr())) {
            const Int amount = Int::of(size);
            record.total.add(amount);
            category_total(record, category).add(amount);
            at_.sizes.push_back(amount);  // int() of an exact int is the int itself
        } else {
            add_to(record.total, size);
            add_to(category_total(record, category), size);
            at_.converted.push_back(at_.rows.size());
            at_.sizes.emplace_back();  // converted when the rows are ranked
        }

        SymbolRow row;
        py::object name = ctx_.attr<"demangled_name">(symbol);
        row.name = kv::truthy(name) ? std::move(name) : ctx_.attr<"name">(symbol);
        row.size = std::move(size);
        row.section_name = kv::truthy(section_name) ? section_name : kv::none();
        row.object_file = std::move(object_file);
        row.archive = archive ? std::move(archive) : ctx_.attr<"archive">(symbol);
        row.source_file = source_file ? std::move(source_file) : ctx_.attr<"source_file">(symbol);
        row.region_name = kv::truthy(region) ? region : kv::none();
        row.object = oi;
        plain_labels_ = plain_labels_ && plain_text_or_none(row.object_file) &&
                        (kv::truthy(row.object_file) || plain_text_or_none(row.archive));
        at_.rows.push_back(std::move(row));
    }

    // Every symbol of the contract's table, in list order: the same walk as add() without a read.
    // `_category_for_ownership` is the module's own, so it is asked once per section.
    void add_all(const SymbolTable& table) {
        at_.table = &table;
        const std::size_t blank = table.sections.size();  // symbols without a section name
        std::vector<py::object> categories(blank + 1);
        std::vector<std::uint32_t> slots(blank + 1, SymbolTable::kNone);
        std::vector<std::uint32_t> objects(table.objects.size(), SymbolTable::kNone);
        std::size_t rows = 0;
        for (const SymbolRecord& r : table.records) rows += r.size > 0;
        at_.table_rows.reserve(rows);
        for (std::uint32_t i = 0; i < table.size(); ++i) {
            const SymbolRecord& r = table.records[i];
            if (r.size <= 0) continue;
            std::uint32_t& oi = objects[r.object];
            if (oi == SymbolTable::kNone) oi = static_cast<std::uint32_t>(object_index(table.objects[r.object]));
            const std::size_t s = r.section == SymbolTable::kNone ? blank : r.section;
            if (slots[s] == SymbolTable::kNone) {
                py::object name = s == blank ? kv::borrow(ctx_.name<"">()) : table.sections[s];
                py::object region = kv::get(ctx_, section_to_region_, name, ctx_.name<"">());
                categories[s] = kv::borrow(category_of(ctx_, kv::get(ctx_, section_map_, name)));
                slots[s] = static_cast<std::uint32_t>(at_.sections.size());
                at_.sections.push_back({kv::truthy(name) ? name : kv::none(), kv::truthy(region) ? region : kv::none()});
            }
            ObjectRecord& record = at_.objects[oi];
            const Int amount = Int::small_value(r.size);
            record.total.add(amount);
            category_total(record, categories[s]).add(amount);
            at_.table_rows.push_back({i, slots[s], oi});
        }
    }

    Attribution& result() { return at_; }

    // True when the object labels of every row are read without running code of the caller's.
    bool plain_labels() const { return plain_labels_; }

private:
    // The record of the object named by the stripped `chosen` value. An exact text strips to the
    // same name every time, so each text object is looked up once.
    std::size_t object_of(const py::object& chosen) {
        if (!PyUnicode_CheckExact(chosen.ptr())) return object_index(kv::strip(ctx_, chosen));
        auto found = by_text_.find(chosen.ptr());
        if (found != by_text_.end()) return found->second;
        const std::size_t oi = object_index(kv::strip(ctx_, chosen));
        texts_.push_back(chosen);  // keeps the key alive
        by_text_.emplace(chosen.ptr(), oi);
        return oi;
    }

    // The object's record, made on first appearance with the object's component.
    std::size_t object_index(const py::object& object) {
        PyObject* found = PyDict_GetItemWithError(object_index_.ptr(), object.ptr());
        if (found) return PyLong_AsSize_t(found);
        if (PyErr_Occurred()) kv::raise();
        const std::size_t owner = owners_.find(object);
        py::object component = owner == ComponentByObject::npos ? kv::borrow(ctx_.name<"Unassigned">())
                                                                : owners_[owner].value;
        std::size_t ci;
        PyObject* known = PyDict_GetItemWithError(component_index_.ptr(), component.ptr());
        if (known) {
            ci = PyLong_AsSize_t(known);
        } else {
            if (PyErr_Occurred()) kv::raise();
            ci = at_.components.size();
            kv::dict_set(component_index_, component, kv::steal(PyLong_FromSize_t(ci)));
            at_.components.push_back(Component{component, {}});
        }
        const std::size_t oi = at_.objects.size();
        kv::dict_set(object_index_, object, kv::steal(PyLong_FromSize_t(oi)));
        ObjectRecord record;
        record.name = object;
        record.component = ci;
        at_.objects.push_back(std::move(record));
        at_.components[ci].objects.push_back(oi);
        return oi;
    }

    // The record's "flash_bytes", "ram_bytes" or "other_bytes", as the category names it.
    Int& category_total(ObjectRecord& record, const py::object& category) {
        PyObject* c = category.ptr();
        if (c == ctx_.name<"flash">()) return record.flash;
        if (c == ctx_.name<"ram">()) return record.ram;
        if (c == ctx_.name<"other">()) return record.other;
        // Another result (from a replaced category function): the key f"{category}_bytes".
        py::object key = kv::steal(PyUnicode_Concat(kv::format_form(category).ptr(), ctx_.name<"_bytes">()));
        if (kv::eq(key, ctx_.name<"flash_bytes">())) return record.flash;
        if (kv::eq(key, ctx_.name<"ram_bytes">())) return record.ram;
        if (kv::eq(key, ctx_.name<"other_bytes">())) return record.other;
        PyErr_SetObject(PyExc_KeyError, key.ptr());
        kv::raise();
    }

    // total = int(total + size), for a size that is not an exact int.
    static void add_to(Int& total, const py::object& size) {
        total = Int::of(kv::int_form(kv::add(total.object(), size)));
    }

    Ctx& ctx_;
    py::handle section_map_;
    py::handle section_to_region_;
    ComponentByObject owners_;
    py::dict object_index_;     // object name -> index in objects
    py::dict component_index_;  // component name -> index in components
    std::unordered_map<PyObject*, std::size_t> by_text_;  // text object -> object index
    std::vector<py::object> texts_;                       // the keys of by_text_
    Attribution at_;
    bool plain_labels_ = true;
};

// ---------------------------------------------------------------------------------------------
// Rows.

py::dict symbol_row_dict(const Ctx& ctx, const Attribution& at, std::size_t r) {
    py::dict d;
    kv::dict_set(d, ctx.name<"name">(), at.name(r));
    kv::dict_set(d, ctx.name<"size_bytes">(), at.size(r));
    kv::dict_set(d, ctx.name<"section_name">(), at.section_name(r));
    kv::dict_set(d, ctx.name<"object_file">(), at.owner<&OwnerTexts::object_file, &SymbolRow::object_file>(r));
    kv::dict_set(d, ctx.name<"archive">(), at.owner<&OwnerTexts::archive, &SymbolRow::archive>(r));
    kv::dict_set(d, ctx.name<"source_file">(), at.owner<&OwnerTexts::source_file, &SymbolRow::source_file>(r));
    kv::dict_set(d, ctx.name<"region_name">(), at.region_name(r));
    kv::dict_set(d, ctx.name<"component_name">(), at.components[at.objects[at.object_of(r)].component].name);
    return d;
}

py::dict component_row(const Ctx& ctx, py::handle name, py::handle flash, py::handle ram, py::handle objects,
                       py::handle symbols) {
    py::dict d;
    kv::dict_set(d, ctx.name<"name">(), name);
    kv::dict_set(d, ctx.name<"total_flash_bytes">(), flash);
    kv::dict_set(d, ctx.name<"total_ram_bytes">(), ram);
    kv::dict_set(d, ctx.name<"objects_count">(), objects);
    kv::dict_set(d, ctx.name<"symbols_count">(), symbols);
    return d;
}

py::object size_count(std::size_t n) { return kv::steal(PyLong_FromSize_t(n)); }

// The symbol rows ranked by int(size) descending, equal sizes in input order. The sizes that are
// not exact ints are converted here, in input order; the order itself is made when it is first
// needed, and only as far as it is needed when every size fits in 64 bits.
class SymbolRanking {
public:
    SymbolRanking(const Ctx& ctx, Attribution& at) : ctx_(ctx), at_(at) {
        for (std::size_t r : at.converted) at.sizes[r] = Int::of(kv::int_form(at.size(r)));
        for (const Int& size : at.sizes) small_ = small_ && size.is_small();  // none for table rows
    }

    // The first `count` rows of the ranking.
    std::vector<std::size_t> first(std::size_t count) {
        if (full_.empty() && small_) {
            // Picked straight from the positions: equal sizes in input order.
            const Attribution& at = at_;
            std::vector<std::size_t> top(std::min(count, at.count()));
            std::ranges::partial_sort_copy(std::views::iota(std::size_t{0}, at.count()), top,
                                           [&](std::size_t a, std::size_t b) {
                                               const long long sa = at.size_small(a), sb = at.size_small(b);
                                               return sa != sb ? sa > sb : a < b;
                                           });
            return top;
        }
        const std::vector<std::size_t>& order = all();
        return {order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min(count, order.size()))};
    }

    // The whole ranking.
    const std::vector<std::size_t>& all() {
        if (full_.size() != at_.count()) {
            std::vector<py::object> keys;
            keys.reserve(at_.count());
            for (std::size_t r = 0; r < at_.count(); ++r) keys.push_back(ownership::int_size(at_, r));
            full_ = kv::sort_order(ctx_, keys, true);
        }
        return full_;
    }

private:
    const Ctx& ctx_;
    Attribution& at_;
    bool small_ = true;
    std::vector<std::size_t> full_;
};

// The objects ranked by their total descending, equal totals in order of first appearance.
std::vector<std::size_t> rank_objects(const Ctx& ctx, const Attribution& at, std::vector<py::object>& component_texts) {
    std::vector<py::object> keys;
    keys.reserve(at.objects.size());
    for (const ObjectRecord& record : at.objects) {
        component_texts.push_back(text_form(at.components[record.component].name));
        keys.push_back(record.total.object());
    }
    return kv::sort_order(ctx, keys, true);
}

// The groups' own rows, sorted by total_flash + total_ram descending (stable).
std::vector<py::object> listed_rows(const Ctx& ctx, py::handle components) {
    // sorted(components, ...): the host's list of the groups first.
    py::list listed = kv::to_list(components);
    std::vector<py::object> groups;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.ptr()); ++i)
        groups.push_back(kv::borrow(PyList_GET_ITEM(listed.ptr(), i)));
    std::vector<py::object> keys;
    keys.reserve(groups.size());
    for (const py::object& g : groups) {
        py::object flash = ctx.attr<"total_flash">(g);
        keys.push_back(kv::add(flash, ctx.attr<"total_ram">(g)));
    }
    kv::sort_by_keys(ctx, groups, keys, true);
    std::vector<py::object> rows;
    rows.reserve(groups.size());
    for (const py::object& g : groups) {
        py::object name = ctx.attr<"name">(g);
        py::object flash = kv::int_form(ctx.attr<"total_flash">(g));
        py::object ram = kv::int_form(ctx.attr<"total_ram">(g));
        py::object objects = size_count(static_cast<std::size_t>(kv::length(ctx.attr<"objects">(g))));
        py::object symbols = size_count(static_cast<std::size_t>(kv::length(ctx.attr<"symbols">(g))));
        rows.push_back(component_row(ctx, name, flash, ram, objects, symbols));
    }
    return rows;
}

// Bytes, object labels and symbol rows attributed to each component (by the text of its name),
// in order of first appearance among the rows visited.
struct AttributedComponent {
    py::object name;
    Int bytes;
    py::object labels;                   // set of object labels
    std::unordered_set<PyObject*> seen;  // label objects already added, each held by a row
    std::size_t symbols = 0;
};

// An object label is the text of the row's object_file when truthy, else of its archive when
// truthy, else "unknown_object".
std::vector<AttributedComponent> attribute_components(const Ctx& ctx, const Attribution& at,
                                                      const std::vector<std::size_t>* visit) {
    std::vector<AttributedComponent> result;
    py::dict index;  // component text -> index in result
    // A component named by an exact text is its own text form: its slot is looked up once.
    constexpr std::size_t unknown = static_cast<std::size_t>(-1);
    std::vector<std::size_t> direct(at.components.size(), unknown);
    auto slot_of = [&](const py::object& text) {
        PyObject* found = PyDict_GetItemWithError(index.ptr(), text.ptr());
        if (found) return PyLong_AsSize_t(found);
        if (PyErr_Occurred()) kv::raise();
        const std::size_t i = result.size();
        kv::dict_set(index, text, size_count(i));
        AttributedComponent c;
        c.name = text;
        c.labels = kv::steal(PySet_New(nullptr));
        result.push_back(std::move(c));
        return i;
    };
    const std::size_t count = visit ? visit->size() : at.count();
    for (std::size_t v = 0; v < count; ++v) {
        const std::size_t r = visit ? (*visit)[v] : v;
        const std::size_t ci = at.objects[at.object_of(r)].component;
        const py::object& component = at.components[ci].name;
        std::size_t slot;
        if (kv::is_exact_str(component)) {
            if (direct[ci] == unknown) direct[ci] = slot_of(component);
            slot = direct[ci];
        } else {
            slot = slot_of(kv::str_form(component));
        }
        AttributedComponent& c = result[slot];
        at.add_size(c.bytes, r);
        PyObject* source;
        if (at.table) {
            // The table's text of an equal value: only the set of label values is counted.
            const OwnerTexts& owner = at.table->records[at.table_rows[r].symbol].owners;
            source = SymbolTable::truthy(owner.object_file) ? at.table->texts[owner.object_file]
                     : SymbolTable::truthy(owner.archive)   ? at.table->texts[owner.archive]
                                                            : ctx.name<"unknown_object">();
        } else {
            const SymbolRow& row = at.rows[r];
            source = kv::truthy(row.object_file) ? row.object_file.ptr()
                     : kv::truthy(row.archive)   ? row.archive.ptr()
                                                 : ctx.name<"unknown_object">();
        }
        // An exact text is its own label, and adding the same object to a set twice changes
        // nothing; the label of any other value is made anew each time.
        if (PyUnicode_CheckExact(source)) {
            if (c.seen.insert(source).second && PySet_Add(c.labels.ptr(), source) < 0) kv::raise();
        } else if (PySet_Add(c.labels.ptr(), kv::str_form(source).ptr()) < 0) {
            kv::raise();
        }
        ++c.symbols;
    }
    return result;
}

// The component rows sorted by (flash + ram bytes, text of the name), descending, stable.
void rank_component_rows(const Ctx& ctx, std::vector<py::object>& rows) {
    std::vector<py::object> keys;
    keys.reserve(rows.size());
    py::object zero = kv::integer(0);
    py::object empty = kv::borrow(ctx.name<"">());
    for (const py::object& row : rows) {
        py::object flash = kv::int_form(kv::get(ctx, row, ctx.name<"total_flash_bytes">(), zero));
        py::object ram = kv::int_form(kv::get(ctx, row, ctx.name<"total_ram_bytes">(), zero));
        py::object sum = kv::add(flash, ram);
        py::object name = kv::str_form(kv::get(ctx, row, ctx.name<"name">(), empty));
        keys.push_back(kv::steal(PyTuple_Pack(2, sum.ptr(), name.ptr())));
    }
    kv::sort_by_keys(ctx, rows, keys, true);
}

py::list first_of(const std::vector<py::object>& items, std::size_t count) {
    py::list out(count);
    for (std::size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(items[i].ptr()));
    return out;
}

std::size_t row_cap(const Ctx& ctx, std::size_t length) {
    return kv::prefix_length(ctx.global<"_MAX_OWNERSHIP_ROWS">(), length);
}

}  // namespace

void remember_host_regex(kv::Body& body) {
    Ctx ctx = body.ctx();
    py::object re = ctx.global<"re">();
    body.remember<"re.search">(ctx.attr<"search">(re));
    body.remember<"re.IGNORECASE">(ctx.attr<"IGNORECASE">(re));
}

py::object _category_for_ownership(Ctx& ctx, const Args& args) {
    return kv::borrow(category_of(ctx, args[1]));
}

py::object _build_ownership_views(Ctx& ctx, const Args& args) {
    py::handle symbols = args[0], section_map = args[1], section_to_region = args[2], components = args[3];

    Attributor attributor(ctx, section_map, section_to_region, component_by_object(ctx, components));
    if (const SymbolTable* table = ActiveTable::of(ctx); table && symbols.ptr() == table->list()) {
        attributor.add_all(*table);
    } else {
        attributor.reserve(symbols);
        kv::for_each(symbols, [&](py::handle symbol) { attributor.add(symbol); });
    }
    Attribution& at = attributor.result();

    SymbolRanking ranking(ctx, at);
    std::vector<py::object> component_texts;
    const std::vector<std::size_t> ranked_objects = rank_objects(ctx, at, component_texts);

    std::vector<py::object> component_rows = listed_rows(ctx, components);
    py::object listed_names = kv::steal(PySet_New(nullptr));
    for (const py::object& row : component_rows)
        if (PySet_Add(listed_names.ptr(), kv::str_form(kv::get(ctx, row, ctx.name<"name">())).ptr()) < 0)
            kv::raise();

    // The attributed figures are sums, sets and counts: when reading the labels runs no code of
    // the caller's, the rows may be visited in input order instead of ranked order.
    py::object zero = kv::integer(0);
    for (AttributedComponent& c :
         attribute_components(ctx, at, attributor.plain_labels() ? nullptr : &ranking.all())) {
        if (kv::contains(listed_names, c.name)) continue;
        component_rows.push_back(component_row(ctx, c.name, c.bytes.object(), zero,
                                               size_count(static_cast<std::size_t>(PySet_GET_SIZE(c.labels.ptr()))),
                                               size_count(c.symbols)));
    }
    rank_component_rows(ctx, component_rows);

    const std::vector<ownership::TreemapComponent> treemap = ownership::rank_treemap(ctx, at);

    py::dict views;
    kv::dict_set(views, ctx.name<"by_component">(), first_of(component_rows, row_cap(ctx, component_rows.size())));

    const std::size_t objects_kept = row_cap(ctx, ranked_objects.size());
    py::list by_object(objects_kept);
    for (std::size_t i = 0; i < objects_kept; ++i) {
        const std::size_t oi = ranked_objects[i];
        const ObjectRecord& record = at.objects[oi];
        py::dict d;
        kv::dict_set(d, ctx.name<"name">(), record.name);
        kv::dict_set(d, ctx.name<"component_name">(), component_texts[oi]);
        kv::dict_set(d, ctx.name<"total_bytes">(), record.total.object());
        kv::dict_set(d, ctx.name<"flash_bytes">(), record.flash.object());
        kv::dict_set(d, ctx.name<"ram_bytes">(), record.ram.object());
        kv::dict_set(d, ctx.name<"other_bytes">(), record.other.object());
        PyList_SET_ITEM(by_object.ptr(), static_cast<Py_ssize_t>(i), d.release().ptr());
    }
    kv::dict_set(views, ctx.name<"by_object">(), by_object);

    const std::vector<std::size_t> top_symbols = ranking.first(row_cap(ctx, at.count()));
    py::list by_symbol(top_symbols.size());
    for (std::size_t i = 0; i < top_symbols.size(); ++i)
        PyList_SET_ITEM(by_symbol.ptr(), static_cast<Py_ssize_t>(i),
                        symbol_row_dict(ctx, at, top_symbols[i]).release().ptr());
    kv::dict_set(views, ctx.name<"by_symbol">(), by_symbol);

    kv::dict_set(views, ctx.name<"treemap_hierarchy">(),
                 ownership::treemap_nodes(ctx, at, treemap, row_cap(ctx, treemap.size())));
    return views;
}

}  // namespace tessary
