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


@unittest.skipUnless(os.geteuid() == 0, "only root runs commands as another user")
class AsOwner(unittest.TestCase):
    def run_in_checkout(self, owner):
        with tempfile.TemporaryDirectory() as top:
            (pathlib.Path(top) / "scripts").mkdir()
            script = pathlib.Path(top) / "scripts/as-owner"
            shutil.copy(AS_OWNER, script)
            os.chown(top, owner.pw_uid, owner.pw_gid)
            said = subprocess.run([script, "sh", "-c", 'echo "$(id -u) $HOME"'], capture_output=True, text=True, check=True)
            return said.stdout.split()

    def test_a_checkout_of_roots_runs_as_root(self):
        root = pwd.getpwuid(0)
        self.assertEqual(self.run_in_checkout(root)[0], "0")

    def test_a_users_checkout_runs_as_that_user_with_their_home(self):
        nobody = pwd.getpwnam("nobody")
        self.assertEqual(self.run_in_checkout(nobody), [str(nobody.pw_uid), nobody.pw_dir])


if __name__ == "__main__":
    unittest.main()
