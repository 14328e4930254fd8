#!/usr/bin/env python3
"""The installers of the README's two commands work wherever the checkout lies: in a folder whose
name has spaces and quotes, and reached through a link (~/glimmmets -> /data/glimmmets), which npm's
clean install refuses to take as it is."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]

def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value, indent=2) + "\n")


def make_package(folder, name, tool, bins):
    """A package whose one dependency is a folder beside it, so that it installs offline."""
    dependencies = {tool: f"file:{tool}"}
    write_json(folder / "package.json", {"name": name, "version": "0.1.1", "private": True,
                                         "dependencies": dependencies})
    write_json(folder / "package-lock.json", {
        "name": name,
        "version": "0.1.1",
        "lockfileVersion": 3,
        "requires": True,
        "packages": {
            "": {"name": name, "version": "0.1.1", "dependencies": dependencies},
            tool: {"version": "1.0.0", "bin": bins},
            f"node_modules/{tool}": {"resolved": tool, "link": True},
        },
    })
    write_json(folder / tool / "package.json", {"name": tool, "version": "1.0.0", "bin": bins})
    for script in bins.values():
        (folder / tool / script).write_text('#!/usr/bin/env node\nconsole.log("1.0.0 (Claude Code)");\n')
        (folder / tool / script).chmod(0o755)


def make_checkout(top):
    for script in ["scripts/install-deps", "scripts/as-owner", "tests/agents/install.sh"]:
        (top / script).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / script, top / script)
    shutil.copytree(ROOT / "scripts/node", top / "scripts/node")
    # The pages' and the agents' packages, cut down to a local one each; the agents' is a claude.
    make_package(top / "web", "web", "fake-vite", {})
    make_package(top / "tests/agents", "agents", "fake-claude", {"claude": "claude.js"})


@unittest.skipUnless(shutil.which("npm") and shutil.which("dpkg-query"), "needs npm and Debian's package tools")
class SetUpFromAnyCheckoutFolder(unittest.TestCase):
    def test_the_installers_work_in_a_folder_with_spaces_and_quotes_and_through_a_link_to_it(self):
        for through_link in (False, True):
            with self.subTest(through_link=through_link), tempfile.TemporaryDirectory() as scratch:
                top = pathlib.Path(scratch) / "My Projects" / "Ann's glimmmets (copy)"
                make_checkout(top)
                start = top
                if through_link:
                    start = pathlib.Path(scratch) / "glimmmets"
                    start.symlink_to(top)
                env = dict(os.environ, npm_config_cache=str(pathlib.Path(scratch) / "npm-cache"))
                for step in ["scripts/install-deps", "tests/agents/install.sh"]:
                    ran = subprocess.run([start / step], capture_output=True, text=True, env=env, timeout=600)
                    self.assertEqual(ran.returncode, 0, f"{step} said:\n{ran.stdout}{ran.stderr}")
                self.assertTrue((top / "web/node_modules/.package-lock.json").is_file())
                claude = subprocess.run([top / "tests/agents/node_modules/.bin/claude", "--version"],
                                        capture_output=True, text=True, check=True)
                self.assertEqual(claude.stdout, "1.0.0 (Claude Code)\n")


if __name__ == "__main__":
    unittest.main()
