"""Builds the extension dfdraw._dfdraw with the project's CMake (the source tree above this
folder) and puts it into the package; the rest of the package is plain Python (pyproject.toml).
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (4 by default)."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DDF_BUILD_PYTHON=ON", "-DDF_BUILD_PROGRAMS=OFF", "-DDF_BUILD_TESTS=OFF",
            "-DDF_BUILD_BENCHMARKS=OFF", "-DDF_INSTALL=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "_dfdraw", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "dfdraw").glob("_dfdraw*.so"))
        if not built:
            raise RuntimeError("the CMake build made no _dfdraw module")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[CMakeExtension("dfdraw._dfdraw")], cmdclass={"build_ext": CMakeBuild})
