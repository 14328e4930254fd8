#!/usr/bin/env python3
"""The README's two commands work wherever the checkout lies: the installers in a folder whose name
has spaces and quotes, and reached through a link (~/glimmmets -> /data/glimmmets), which npm's clean
install refuses to take as it is; the build's own steps in a folder whose name a shell or ninja would
read as more than a name."""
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


# What configuring the project reads: its CMake file and every folder whose sources it lists.
BUILD_PARTS = ["CMakeLists.txt", "core", "platform", "ipc", "overlays", "setups", "app", "repo", "commands",
               "desktop", "scripts"]
GENERATED = ["generated/commands/permission_table.hpp", "generated/desktop/embedded_pages.cpp"]


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"), "needs cmake and ninja")
class BuildFromAnyCheckoutFolder(unittest.TestCase):
    def test_the_build_runs_its_own_steps_in_a_folder_named_with_a_quote_a_dollar_and_spaces(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            top = scratch / "it's $HOME mine" / "glm"
            top.mkdir(parents=True)
            for part in BUILD_PARTS:
                if (ROOT / part).is_dir():
                    shutil.copytree(ROOT / part, top / part)
                else:
                    shutil.copy2(ROOT / part, top / part)
            build = top / "build"
            configured = subprocess.run(["cmake", "-S", top, "-B", build, "-G", "Ninja"],
                                        capture_output=True, text=True, timeout=600)
            self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
            # Building these files would compile every library first: their own steps are run
            # instead, each as ninja runs it.
            listed = subprocess.run(["ninja", "-C", build, "-t", "commands", "-s", *GENERATED],
                                    capture_output=True, text=True, check=True, timeout=60)
            steps = listed.stdout.splitlines()
            self.assertEqual(len(steps), len(GENERATED), listed.stdout)
            for step in steps:
                ran = subprocess.run(["/bin/sh", "-c", step], cwd=build, capture_output=True, text=True, timeout=600)
                self.assertEqual(ran.returncode, 0, f"{step}\nsaid:\n{ran.stdout}{ran.stderr}")
            for name in GENERATED:
                self.assertTrue((build / name).is_file(), name)
            self.assertEqual(os.listdir(scratch), ["it's $HOME mine"], "a step wrote outside the checkout")

    def test_the_build_script_says_a_backslash_in_the_path_is_what_cmake_cannot_build_in(self):
        with tempfile.TemporaryDirectory() as scratch:
            top = pathlib.Path(scratch) / "back\\slash" / "glm"
            (top / "scripts").mkdir(parents=True)
            shutil.copy2(ROOT / "scripts/build", top / "scripts/build")
            ran = subprocess.run([top / "scripts/build"], capture_output=True, text=True, timeout=60)
            self.assertEqual(ran.returncode, 1)
            self.assertEqual(ran.stderr, f"scripts/build: CMake cannot build in a folder whose path holds a backslash: "
                                         f"{top.resolve()}\n")


if __name__ == "__main__":
    unittest.main()
