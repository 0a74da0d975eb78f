"""A plain-Python model of one region layout, written for readability.

It covers `_build_region_layout` end to end with the helpers it calls: the interval arithmetic,
the synthetic and section range rows with their side panel, the boundary markers, the section
kind and role, `_merge_issue_ids` and `_clamp`. The differential tests compare the module against
it; the limits and token tables come from `CONSTANTS`, which a test may override together with the
module's own attributes (`overridden`).
"""

from __future__ import annotations

from contextlib import contextmanager
from dataclasses import dataclass
from types import SimpleNamespace

CONSTANTS = SimpleNamespace(
    _MAX_RANGE_SYMBOLS=24,
    _STACK_TOKENS=("stack", "stacks"),
    _HEAP_TOKENS=("heap",),
    _RESERVED_TOKENS=("reserved",),
    _PROTECTED_TOKENS=("protect", "protected", "secure"),
    _ROLE_VECTOR_TOKENS=("vector", "intvec", "isr_vector", "isr_table", "reset_vector", ".vectors"),
    _ROLE_BSS_TOKENS=(".bss", "$$zi", "$zi$", ".sbss", ".tbss", ".noinit"),
    _ROLE_DATA_TOKENS=(".data", "$$rw", "$rw$", ".sdata", ".tdata", ".rwdata", ".initdata"),
    _ROLE_RODATA_TOKENS=(".rodata", ".srodata", ".rdata", ".const", "$$ro$$ro", "$ro$ro", ".init_array",
                         ".fini_array"),
    _ROLE_TEXT_TOKENS=(".text", ".init", ".fini", ".plt", "$$ro$$code", "$ro$code"),
    _ROLE_HEAP_TOKENS=("heap",),
    _ROLE_STACK_TOKENS=("stack", "cstack"),
)

GAP_LABEL = "Inter-section gap (alignment waste)"
FREE_LABEL = "Free space"


@contextmanager
def overridden(**values):
    """Temporarily replace some of the model's constants."""
    saved = {name: getattr(CONSTANTS, name) for name in values}
    for name, value in values.items():
        setattr(CONSTANTS, name, value)
    try:
        yield
    finally:
        for name, value in saved.items():
            setattr(CONSTANTS, name, value)


# --- intervals ---------------------------------------------------------------------------------------

@dataclass(slots=True)
class Interval:
    start: int
    end: int

    @property
    def size(self):
        return max(0, self.end - self.start + 1)


def clip_interval(interval, *, lower, upper):
    start = lower if lower > interval.start else interval.start
    end = upper if upper < interval.end else interval.end
    if end < start:
        return None
    return Interval(start=start, end=end)


def free_intervals(start, end, occupied):
    if end < start:
        return []
    if not occupied:
        return [(Interval(start=start, end=end), False)]
    merged = []
    for interval in sorted(occupied, key=lambda i: (i.start, i.end)):
        if not merged:
            merged.append(Interval(start=interval.start, end=interval.end))
            continue
        last = merged[-1]
        if interval.start <= last.end + 1:
            last.end = max(last.end, interval.end)
        else:
            merged.append(Interval(start=interval.start, end=interval.end))
    cursor, previous_occupied, gaps = start, False, []
    for interval in merged:
        if interval.start > cursor:
            gaps.append((Interval(start=cursor, end=interval.start - 1), previous_occupied))
        cursor = max(cursor, interval.end + 1)
        previous_occupied = True
    if cursor <= end:
        gaps.append((Interval(start=cursor, end=end), False))
    return [(interval, flag) for interval, flag in gaps if interval.size > 0]


# --- synthetic rows and boundaries ---------------------------------------------------------------------

def synthetic_range_payload(*, range_id, kind, label, start, end, region_size, is_inter_section_gap=False):
    size = end - start + 1
    if size < 0:
        size = 0
    return {
        "id": range_id,
        "kind": kind,
        "label": label,
        "section_name": None,
        "execution_region": None,
        "load_region": None,
        "start_address": start,
        "end_address": end,
        "size_bytes": size,
        "size_kib": size / 1024.0,
        "utilization_ratio_in_region": size / region_size if region_size > 0 else 0.0,
        "owners": {"objects": [], "archives": [], "sources": []},
        "top_symbols": [],
        "policy_issue_ids": [],
        "baseline_delta_bytes": None,
        "panel": {},
        "is_synthetic": True,
        "is_inter_section_gap": bool(is_inter_section_gap),
        "lod_group_key": str(kind) + ":" + str(start),
    }


def boundary_payload(boundaries, *, region_start, region_end):
    markers = []
    for address in sorted(boundaries):
        if address == region_start:
            kind, label = "start", "region start"
        elif address == region_end:
            kind, label = "end", "region end"
        else:
            kind, label = "internal", "boundary"
        markers.append({"address": int(address), "kind": kind, "label": label})
    return markers


# --- section rows and panel ----------------------------------------------------------------------------

def _shown_name(symbol):
    return symbol.demangled_name if symbol.demangled_name else symbol.name


def owners_from_symbols(symbols):
    cap = CONSTANTS._MAX_RANGE_SYMBOLS
    objects = sorted({s.object_file for s in symbols if s.object_file})
    archives = sorted({s.archive for s in symbols if s.archive})
    sources = sorted({s.source_file for s in symbols if s.source_file})
    return {
        "objects": [str(v) for v in objects[:cap]],
        "archives": [str(v) for v in archives[:cap]],
        "sources": [str(v) for v in sources[:cap]],
    }


def section_panel_data(*, section, symbols, owners, issue_ids, baseline_delta):
    breakdown = [{"name": _shown_name(s), "size": s.size, "address": s.address, "object_file": s.object_file,
                  "archive": s.archive, "source_file": s.source_file}
                 for s in symbols[:CONSTANTS._MAX_RANGE_SYMBOLS]]
    panel_section = {
        "name": section.name,
        "execution_region": section.execution_region,
        "load_region": section.load_region,
        "vma": section.vma,
        "lma": section.lma,
        "size_bytes": section.size,
        "padding_before": section.padding_before,
        "padding_after": section.padding_after,
    }
    return {
        "section": panel_section,
        "symbol_breakdown": breakdown,
        "owners": owners,
        "baseline": {"delta_bytes": baseline_delta, "status": "unknown" if baseline_delta is None else "available"},
        "policy": {"issue_ids": issue_ids, "violations_count": len(issue_ids)},
    }


def section_range_payload(*, region_name, section, section_start, section_end, region_size, kind, role, symbols,
                          issue_ids, baseline_delta):
    owners = owners_from_symbols(symbols)
    panel = section_panel_data(section=section, symbols=symbols, owners=owners, issue_ids=issue_ids,
                               baseline_delta=baseline_delta)
    size = 0 if 0 > section.size else section.size
    return {
        "id": str(region_name) + ":" + str(section.name) + ":" + str(section_start),
        "kind": kind,
        "role": role,
        "label": section.name,
        "section_name": section.name,
        "execution_region": section.execution_region,
        "load_region": section.load_region,
        "start_address": section_start,
        "end_address": section_end,
        "size_bytes": size,
        "size_kib": size / 1024.0,
        "utilization_ratio_in_region": size / region_size if region_size > 0 else 0.0,
        "owners": owners,
        "top_symbols": [{"name": _shown_name(s), "size": s.size, "address": s.address}
                        for s in symbols[:CONSTANTS._MAX_RANGE_SYMBOLS]],
        "policy_issue_ids": issue_ids,
        "baseline_delta_bytes": baseline_delta,
        "panel": panel,
        "is_synthetic": False,
        "lod_group_key": None,
    }


# --- kind and role -------------------------------------------------------------------------------------

def contains_token(value, tokens):
    return any(token in value for token in tokens)


def section_kind(section_name, region_name, *, stack_hint_sections, heap_hint_sections):
    section, region = section_name.lower(), region_name.lower()
    if section_name in stack_hint_sections or contains_token(section, CONSTANTS._STACK_TOKENS):
        return "stack"
    if section_name in heap_hint_sections or contains_token(section, CONSTANTS._HEAP_TOKENS):
        return "heap"
    if contains_token(section, CONSTANTS._PROTECTED_TOKENS) or contains_token(region, CONSTANTS._PROTECTED_TOKENS):
        return "protected"
    if contains_token(section, CONSTANTS._RESERVED_TOKENS) or contains_token(region, CONSTANTS._RESERVED_TOKENS):
        return "reserved"
    return "section"


def section_role(section_name, region_name=""):
    name = (section_name or "").strip().lower()
    region = (region_name or "").strip().lower()
    if not name and not region:
        return None
    c = CONSTANTS
    if contains_token(name, c._ROLE_VECTOR_TOKENS):
        return "vectors"
    if contains_token(name, c._ROLE_STACK_TOKENS) or name in ("cstack", "stack_mem"):
        return "stack"
    if name in ("heap", "heap_mem") or contains_token(name, c._ROLE_HEAP_TOKENS):
        return "heap"
    if name in ("bss", "common") or contains_token(name, c._ROLE_BSS_TOKENS):
        return "bss"
    if contains_token(name, c._ROLE_RODATA_TOKENS):
        return "rodata"
    if contains_token(name, c._ROLE_DATA_TOKENS):
        return "data"
    if contains_token(name, c._ROLE_TEXT_TOKENS):
        return "text"
    if contains_token(region, c._ROLE_STACK_TOKENS):
        return "stack"
    if contains_token(region, c._ROLE_HEAP_TOKENS):
        return "heap"
    return None


def clamp(value, lower, upper):
    if lower > value:
        return lower
    if upper < value:
        return upper
    return value


def merge_issue_ids(*id_groups):
    return sorted({str(item) for group in id_groups for item in group})


# --- the region layout ---------------------------------------------------------------------------------

def _padding_row(region, section, side, span, region_size):
    start, end = span
    return synthetic_range_payload(
        range_id=str(region.name) + ":" + str(section.name) + ":padding-" + side + ":" + str(start),
        kind="padding", label=str(section.name) + " (padding " + side + ")", start=start, end=end,
        region_size=region_size)


def build_region_layout(*, region, sections, section_symbols, issues_by_entity, section_baseline_deltas,
                        stack_heap_hints, usage, padding_bytes):
    region_start, region_end = region.start_address, region.end_address
    region_size = max(int(region.size or 0), 0)

    ordered = sorted(sections, key=lambda s: (s.vma, s.size, s.name))
    occupied, rows, boundaries = [], [], {region_start, region_end}
    stack_hints = {str(item) for item in stack_heap_hints.get("stack_sections", ())}
    heap_hints = {str(item) for item in stack_heap_hints.get("heap_sections", ())}
    sums = {"stack": 0, "heap": 0, "reserved": 0, "protected": 0}

    for section in ordered:
        start = section.vma
        size = max(section.size, 0)
        end = start + size - 1 if size > 0 else start
        kind = section_kind(section.name, region.name, stack_hint_sections=stack_hints,
                            heap_hint_sections=heap_hints)
        if kind in sums:
            sums[kind] += size
        boundaries.add(start)
        boundaries.add(end)
        if size > 0:
            clipped = clip_interval(Interval(start=start, end=end), lower=region_start, upper=region_end)
            if clipped is not None:
                occupied.append(clipped)
        role = section_role(section.name, region.name)
        rows.append(section_range_payload(
            region_name=region.name, section=section, section_start=start, section_end=end,
            region_size=region_size, kind=kind, role=role, symbols=section_symbols.get(section.name, []),
            issue_ids=merge_issue_ids(issues_by_entity.get(section.name, []), issues_by_entity.get(region.name, [])),
            baseline_delta=section_baseline_deltas.get(section.name)))
        if section.padding_before > 0:
            span = (start - section.padding_before, start - 1)
            boundaries.update(span)
            rows.append(_padding_row(region, section, "before", span, region_size))
        if section.padding_after > 0:
            span = (end + 1, end + section.padding_after)
            boundaries.update(span)
            rows.append(_padding_row(region, section, "after", span, region_size))

    free = free_intervals(region_start, region_end, occupied)
    for interval, gap in free:
        rows.append(synthetic_range_payload(
            range_id=str(region.name) + ":free:" + str(interval.start), kind="free",
            label=GAP_LABEL if gap else FREE_LABEL, start=interval.start, end=interval.end,
            region_size=region_size, is_inter_section_gap=gap))

    if usage is None:
        used = sum(max(section.size, 0) for section in ordered)
        free_bytes = sum(interval.size for interval, _ in free)
        utilization = used / region_size if region_size != 0 else 0.0
        overflow = max(used - region_size, 0)
    else:
        used, free_bytes = usage.used_bytes, usage.free_bytes
        utilization, overflow = usage.utilization_ratio, usage.overflow_bytes

    row_count = len(rows)
    divisor = region_size / 4096.0
    if divisor < 1.0:
        divisor = 1.0
    density = round(row_count / divisor, 4)

    stats = {
        "stack_bytes": sums["stack"],
        "heap_bytes": sums["heap"],
        "padding_bytes": max(int(padding_bytes), 0),
        "reserved_bytes": sums["reserved"],
        "protected_bytes": sums["protected"],
        "sections_count": len(ordered),
        "free_ranges_count": len(free),
    }
    markers = boundary_payload(boundaries, region_start=region_start, region_end=region_end)
    rows.sort(key=lambda row: (int(row.get("start_address", 0)), int(row.get("end_address", 0)),
                               str(row.get("id", ""))))
    return {
        "id": region.name,
        "name": region.name,
        "category": region.category.value,
        "start_address": region_start,
        "end_address": region_end,
        "size_bytes": region_size,
        "used_bytes": used,
        "free_bytes": free_bytes,
        "utilization_ratio": utilization,
        "overflow_bytes": overflow,
        "range_count": row_count,
        "density_score": density,
        "stats": stats,
        "boundaries": markers,
        "ranges": rows,
    }
