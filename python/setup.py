"""Builds the Python module vok: its Python side as it is, and its extension
vok._vok with the project's own CMake build (python/CMakeLists.txt), over
the static libvok, for the Python that runs this. It builds from a checkout
of vok, of which python/ is a part."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not os.path.exists(os.path.join(ROOT, "include", "vok", "vok.h")):
            raise RuntimeError("the module builds from a checkout of vok, of which python/ is a part")
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        cmake = os.environ.get("CMAKE", "cmake")
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run([cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVOK_TESTS=OFF", "-DVOK_PYTHON=ON", "-DPython3_EXECUTABLE=" + sys.executable],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cmake, "--build", build, "--target", "vok_python", "-j", jobs], check=True)
        name = os.path.basename(self.get_ext_filename(ext.name))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "python", "vok", name), target)


setup(packages=["vok"], package_data={"vok": ["py.typed"]},
      ext_modules=[Extension("vok._vok", sources=[])], cmdclass={"build_ext": CMakeBuild})
