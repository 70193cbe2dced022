"""The test of the Conan package: a plug-in module and a host built against it with tov's own
CMake package, and the host loading and running the plug-in."""
import os

from conan import ConanFile
from conan.tools.build import can_run
from conan.tools.cmake import CMake, cmake_layout


class TovTestConan(ConanFile):
    settings = "os", "arch", "compiler", "build_type"
    generators = "CMakeToolchain", "VirtualRunEnv"
    test_type = "explicit"

    def requirements(self):
        self.requires(self.tested_reference_str)

    def layout(self):
        cmake_layout(self)

    def build(self):
        cmake = CMake(self)
        cmake.configure()
        cmake.build()

    def test(self):
        if can_run(self):
            host = os.path.join(self.cpp.build.bindir, "tovConanHost")
            plugin = os.path.join(self.build_folder, "plugins", "plConan" + (".dll" if self.settings.os == "Windows" else ".so"))
            self.run(f'"{host}" "{plugin}" Conan', env="conanrun")
