# Lists the installed Python distributions as "name==version" lines, sorted
# by lower-cased name, one line per lower-cased name (a later distribution
# replaces an earlier one of the same name). Distributions whose metadata
# cannot be read or that have no name are left out.
# Given to `python -c` as one argument; it takes no arguments.
import importlib.metadata

entries = {}
for dist in importlib.metadata.distributions():
    try:
        metadata = dist.metadata
        name = metadata.get("Name")
        version = metadata.get("Version")
    except Exception:
        continue
    if not name:
        continue
    entries[name.lower()] = (name, version or "")
for key in sorted(entries):
    print("%s==%s" % entries[key])
