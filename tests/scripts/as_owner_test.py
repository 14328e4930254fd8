#!/usr/bin/env python3
"""scripts/as-owner runs a command as the owner of the checkout it lies in: root's steps (install-deps,
./test.sh) leave the pages' files to the user who builds and runs the app."""
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile
import unittest

AS_OWNER = pathlib.Path(__file__).resolve().parents[2] / "scripts/as-owner"
GIVE_BACK = pathlib.Path(__file__).resolve().parents[2] / "scripts/give-back"


@unittest.skipUnless(os.geteuid() == 0, "only root runs commands as another user")
class AsOwner(unittest.TestCase):
    def run_in_checkout(self, owner, through_link=False):
        with tempfile.TemporaryDirectory() as scratch:
            top = pathlib.Path(scratch) / "checkout"
            (top / "scripts").mkdir(parents=True)
            script = top / "scripts/as-owner"
            shutil.copy(AS_OWNER, script)
            os.chown(top, owner.pw_uid, owner.pw_gid)
            if through_link:
                # A link of root's to the checkout: the checkout's owner still counts.
                (pathlib.Path(scratch) / "link").symlink_to(top)
                script = pathlib.Path(scratch) / "link/scripts/as-owner"
            said = subprocess.run([script, "sh", "-c", 'echo "$(id -u) $HOME"'], capture_output=True, text=True, check=True)
            return said.stdout.split()

    def test_a_checkout_of_roots_runs_as_root(self):
        root = pwd.getpwuid(0)
        self.assertEqual(self.run_in_checkout(root)[0], "0")

    def test_a_users_checkout_runs_as_that_user_with_their_home(self):
        nobody = pwd.getpwnam("nobody")
        for through_link in (False, True):
            with self.subTest(through_link=through_link):
                self.assertEqual(self.run_in_checkout(nobody, through_link), [str(nobody.pw_uid), nobody.pw_dir])


@unittest.skipUnless(os.geteuid() == 0, "only root makes files another user cannot remove")
class GiveBack(unittest.TestCase):
    def test_what_root_made_in_a_users_checkout_becomes_the_users_and_nothing_outside_does(self):
        nobody = pwd.getpwnam("nobody")
        # Run from the checkout itself and through a link to it (~/glimmmets -> /data/glimmmets).
        for through_link in (False, True):
            with self.subTest(through_link=through_link), tempfile.TemporaryDirectory() as scratch:
                top = pathlib.Path(scratch) / "checkout"
                (top / "scripts").mkdir(parents=True)
                shutil.copy(GIVE_BACK, top / "scripts/give-back")
                os.chown(top, nobody.pw_uid, nobody.pw_gid)
                outside = pathlib.Path(scratch) / "outside.txt"
                outside.write_text("root's\n")
                # A file of root's that anyone may write, which the user hard-linked into the checkout.
                shared = pathlib.Path(scratch) / "shared.txt"
                shared.write_text("root's too\n")
                shared.chmod(0o666)
                (top / "build-test/tests").mkdir(parents=True)
                (top / "build-test/tests/a.o").write_text("")
                os.link(top / "build-test/tests/a.o", top / "build-test/a.o")
                os.link(shared, top / "build-test/shared.txt")
                (top / "tests/agents/node_modules/.bin").mkdir(parents=True)
                (top / "tests/agents/node_modules/.bin/claude").symlink_to(outside)
                start = top
                if through_link:
                    start = pathlib.Path(scratch) / "link"
                    start.symlink_to(top)
                subprocess.run([start / "scripts/give-back"], check=True)
                owners = {path.relative_to(top): path.lstat().st_uid for path in [top, *top.rglob("*")]}
                kept = {path for path, uid in owners.items() if uid != nobody.pw_uid}
                self.assertEqual(kept, {pathlib.Path("build-test/shared.txt")})
                self.assertEqual((outside.stat().st_uid, shared.stat().st_uid), (0, 0))

    def test_a_checkout_of_roots_stays_roots(self):
        with tempfile.TemporaryDirectory() as top:
            (pathlib.Path(top) / "scripts").mkdir()
            shutil.copy(GIVE_BACK, pathlib.Path(top) / "scripts/give-back")
            (pathlib.Path(top) / "made").write_text("")
            subprocess.run([pathlib.Path(top) / "scripts/give-back"], check=True)
            self.assertEqual((pathlib.Path(top) / "made").stat().st_uid, 0)


if __name__ == "__main__":
    unittest.main()
