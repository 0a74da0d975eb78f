"""Who owns a symbol, in plain Python: the object name of a symbol and the owners of objects."""


def object_key(symbol):
    value = symbol.object_file or symbol.archive or symbol.compilation_unit or symbol.source_file
    return (value or "unknown_object").strip()


def component_by_object(components):
    owners = {}
    for group in components:
        component = group.name.strip() or "Unassigned"
        for obj in group.objects:
            key = str(obj).strip()
            if key and key not in owners:
                owners[key] = component
    return owners
