#!/usr/bin/env python3
"""Prints an administrator of the built-in network that can log on: the first
enabled administrator account of accounts.json, as user@domain, then its
password. Fails when the network has none, so that the directory calls of the
Wine tests never run without credentials."""
import json
import sys


def main():
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    dns = {d["name"]: d["dns"] for d in doc.get("domains", [])}
    for user in doc.get("users", []):
        if (user.get("state", "enabled") == "enabled" and user.get("privilege") == "admin"
                and user.get("interactiveLogon", True) and user.get("domain") in dns):
            print("%s@%s" % (user["name"], dns[user["domain"]]))
            print(user["password"])
            return 0
    print("%s: no enabled administrator that can log on" % sys.argv[1], file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
