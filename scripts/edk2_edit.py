"""What the EDK II builds' edits of Debian's build files share (scripts/edk2-build.sh and
scripts/edk2-build-aarch64.sh): the package's fragments, and the one place a pattern must match.

A build script edits a DSC or FDF of Debian's tree from its .debian copy, placing the
package's lines by pattern; a pattern that does not match exactly once stops the build, naming
the file, since the tree is then not the layout the script knows.
"""
import re
import sys


class Edit:
    def __init__(self, who, name, path, package):
        self.who, self.name, self.path, self.package = who, name, path, package
        self.text = open(path).read()

    def lines(self, fragment):
        """A fragment of the package, its comment lines left out."""
        return "".join(line for line in open(f"{self.package}/{fragment}")
                       if not line.startswith("#"))

    def once(self, pattern, replace):
        found = re.findall(pattern, self.text, flags=re.M)
        if len(found) != 1:
            sys.exit(f"{self.who}: {self.name}: {len(found)} lines match {pattern!r}, not one: "
                     "not the layout this script knows")
        self.text = re.sub(pattern, replace, self.text, flags=re.M)

    def append(self, fragment):
        self.text = self.text.rstrip("\n") + "\n\n" + self.lines(fragment)

    def write(self):
        open(self.path, "w").write(self.text)
