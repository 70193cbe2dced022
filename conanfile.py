"""Conan 2 recipe of tov: the shared library, the static host library, the plug-in code archive
and tov's own CMake package (find_package(tov), tov_add_plugin), built by tov's CMake build.

    conan create . --build=missing        # builds, packages and runs test_package/

Consumers use tov's own CMake package, which Conan puts on CMAKE_PREFIX_PATH (CMakeToolchain),
because tov_add_plugin and the plug-in version script come with it; pkg-config users get the
package's .pc files through PKG_CONFIG_PATH.
"""
import os
import re

from conan import ConanFile
from conan.tools.cmake import CMake, CMakeToolchain, cmake_layout
from conan.tools.files import copy, load


class TovConan(ConanFile):
    name = "tov"
    description = "Plug-in framework for C++ programs: discover, inspect, load, run and unload plug-in modules"
    license = "MIT"
    url = "https://tarsel.example/tov"
    homepage = "https://tarsel.example/tov"
    topics = ("plugins", "dynamic-loading", "c++17")
    package_type = "library"
    settings = "os", "arch", "compiler", "build_type"
    # Only what the library needs to build: no examples, tests, benchmarks or documentation.
    exports_sources = ("CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md", "cmake/*", "include/*",
                       "lib/*", "docs/CMakeLists.txt", "docs/Doxyfile.in", "docs/tovMarkdownFilter.py",
                       "docs/benchmarks.md")

    def set_version(self):
        # One version, the one of CMakeLists.txt.
        text = load(self, os.path.join(self.recipe_folder, "CMakeLists.txt"))
        self.version = re.search(r"project\(tov VERSION ([0-9.]+)", text).group(1)

    def validate(self):
        from conan.errors import ConanInvalidConfiguration
        if str(self.settings.compiler) not in ("gcc", "clang", "apple-clang"):
            raise ConanInvalidConfiguration("tov's plug-ins build with GCC or clang")

    def layout(self):
        cmake_layout(self)

    def generate(self):
        toolchain = CMakeToolchain(self)
        toolchain.cache_variables["TOV_BUILD_TESTS"] = False
        toolchain.cache_variables["TOV_BUILD_EXAMPLES"] = False
        toolchain.cache_variables["TOV_BUILD_GUI"] = False
        toolchain.cache_variables["TOV_BUILD_BENCHMARKS"] = False
        toolchain.cache_variables["TOV_INSTALL"] = True
        toolchain.cache_variables["TOV_DEBIAN_PACKAGES"] = False
        # The plain lib/ folder: Conan's packages are not Debian's multiarch tree.
        toolchain.cache_variables["CMAKE_INSTALL_LIBDIR"] = "lib"
        toolchain.generate()

    def build(self):
        cmake = CMake(self)
        cmake.configure()
        cmake.build()

    def package(self):
        copy(self, "LICENSE", self.source_folder, os.path.join(self.package_folder, "licenses"))
        cmake = CMake(self)
        for component in ("Runtime", "Development"):
            cmake.install(component=component)

    def package_info(self):
        # tov's own CMake package, not one Conan writes: it brings tov_add_plugin and the
        # version script that every plug-in module is linked with.
        self.cpp_info.set_property("cmake_find_mode", "none")
        self.cpp_info.builddirs = [os.path.join("lib", "cmake", "tov")]
        self.cpp_info.set_property("pkg_config_name", "tov")
        self.cpp_info.libs = ["tov"]
        if self.settings.os in ("Linux", "FreeBSD"):
            self.cpp_info.system_libs = ["dl", "pthread"]
        self.runenv_info.prepend_path("PKG_CONFIG_PATH", os.path.join(self.package_folder, "lib", "pkgconfig"))
        self.buildenv_info.prepend_path("PKG_CONFIG_PATH", os.path.join(self.package_folder, "lib", "pkgconfig"))
