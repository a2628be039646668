#!/usr/bin/env python3
"""Prints an account of the built-in network's directory that binds: the first
enabled account of the first domain, as user@domain, then its password."""
import json
import sys


def accounts(node):
    if isinstance(node, dict):
        if "password" in node and node.get("state", "enabled") == "enabled":
            yield node
        for child in node.get("children", []):
            yield from accounts(child)
        if "root" in node:
            yield from accounts(node["root"])


def main():
    try:
        with open(sys.argv[1]) as f:
            doc = json.load(f)
        for domain in doc.get("domains", []):
            for account in accounts(domain):
                name = account.get("sAMAccountName", account.get("name"))
                print("%s@%s" % (name, domain["dns"]))
                print(account["password"])
                return 0
    except (OSError, ValueError, KeyError, TypeError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
