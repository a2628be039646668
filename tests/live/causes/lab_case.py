"""What every script here shares: the console that --program names, the
seed, and a run of the tests named on the command line (all by default)."""

import argparse
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def _arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    os.environ["VZC_PROGRAM"] = os.path.abspath(args.program)
    return args


# Parsed before the console's runner is imported, which reads the program.
_MAIN = getattr(sys.modules["__main__"], "__file__", "") or ""
ARGS = _arguments() if os.path.dirname(os.path.abspath(_MAIN)) == HERE else None
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "console"))
from console_test import run  # noqa: E402,F401

SEED = json.load(open(os.environ["VZ_LAB_SEED"])) if "VZ_LAB_SEED" in os.environ else None


def main():
    loader = unittest.defaultTestLoader
    module = sys.modules["__main__"]
    suite = loader.loadTestsFromNames(ARGS.tests, module) if ARGS.tests else loader.loadTestsFromModule(module)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1
