"""Prints the folder, relative to PREFIX, where this interpreter imports
modules from when they are installed under PREFIX.

usage: python3 python_install_dir.py PREFIX

The interpreter's install schemes are tried in order (Debian's deb_system
for /usr and posix_local for /usr/local first); the first whose platform
module folder lies below PREFIX and is on the interpreter's module path
wins. Otherwise the generic posix_prefix scheme with PREFIX substituted.
"""
import os
import sys
import sysconfig


def main(prefix):
    prefix = os.path.normpath(prefix)
    for scheme in ("deb_system", "posix_local", "posix_prefix"):
        if scheme not in sysconfig.get_scheme_names():
            continue
        folder = os.path.normpath(sysconfig.get_paths(scheme)["platlib"])
        if folder.startswith(prefix + os.sep) and folder in map(os.path.normpath, sys.path):
            return os.path.relpath(folder, prefix)
    folder = sysconfig.get_paths("posix_prefix", vars={"base": prefix, "platbase": prefix})["platlib"]
    return os.path.relpath(folder, prefix)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(main(sys.argv[1]))
