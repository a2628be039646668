"""What the example network (examples/default) holds, read from its own files:
the answers a caller of the library must see over it."""
import json
import os
import re


class Example:
    def __init__(self, folder):
        self.folder = folder

    def section(self, name):
        with open(os.path.join(self.folder, name + ".json"), encoding="utf-8") as f:
            return json.load(f)

    def domains(self):
        """The names the network provider lists at its top level."""
        for provider in self.section("network")["providers"]:
            if provider.get("entries"):
                return [e["name"] for e in provider["entries"]]
        return []

    def address(self, computer):
        """The first address of the host named after the computer; None when
        it has none (the library leaves such a computer out)."""
        for host in self.section("hosts")["hosts"]:
            if host["name"].split(".")[0].lower() == computer.lower() and host["addresses"]:
                return host["addresses"][0]
        return None

    def node(self, path):
        """The directory object of an ADsPath "LDAP://domain/OU=a,OU=b,DC=..."."""
        m = re.match(r"^LDAP://([^/]+)(?:/(.*))?$", path)
        domain, dn = m.group(1), m.group(2) or ""
        names = [rdn.split("=", 1)[1] for rdn in dn.split(",")
                 if rdn and not rdn.upper().startswith("DC=")]
        for d in self.section("directory")["domains"]:
            if d["dns"].lower() == domain.lower():
                node = d
                for name in reversed(names):
                    node = next(c for c in node.get("children", []) if c["name"] == name)
                return node
        raise KeyError(path)

    def computers(self, path):
        """(name, address) of the computers directly beneath the object."""
        found = [(c["name"], self.address(c["name"]))
                 for c in self.node(path).get("children", []) if c["class"] == "computer"]
        return [(n, a) for n, a in found if a is not None]

    def all_computers(self, domain):
        """(name, address) of every computer anywhere in the domain's tree."""
        found = []

        def walk(node):
            for c in node.get("children", []):
                if c["class"] == "computer":
                    if self.address(c["name"]) is not None:
                        found.append((c["name"], self.address(c["name"])))
                else:
                    walk(c)

        for d in self.section("directory")["domains"]:
            if d["dns"].lower() == domain.lower():
                walk(d)
        return found

    def consumer_lines(self, paths):
        """What tests/package/consumer prints over the network for those paths."""
        lines = ["domain " + d for d in self.domains()]
        for p in paths:
            lines += ["computer %s %s" % (n, a) for n, a in self.computers(p)]
        return lines
