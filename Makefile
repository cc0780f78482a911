# Set-up and everyday commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
PACKAGE_DIR := build/package
CMAKE_GEN := -G Ninja

.PHONY: all deps build run test bench fuzz screenshot clean
.PHONY: package

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELA_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/morvela

test: deps
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMORVELA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	$(MAKE) --no-print-directory package JOBS=$(JOBS)
	cd $(TEST_DIR) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600
	scripts/run-tidy $(TEST_DIR) $(JOBS)

bench: 
	@scripts/install-deps --bench
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMORVELA_TESTS=OFF -DMORVELA_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/run-benchmarks $(RELEASE_DIR)

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELA_FUZZ=ON \
	  -DMORVELA_TESTS=OFF -DMORVELA_GUI=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

screenshot: build
	SCREEN=800x460 scripts/screenshot $(RELEASE_DIR)/morvela "" "" docs/main-window.png
	scripts/screenshot --settings $(RELEASE_DIR)/morvela "" "" docs/settings-dialog.png

# The Debian package, built as Debian builds its own (optimised, with the hardening
# flags of dpkg-buildflags), then checked by lintian: build/package/morvela_*.deb.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	cmake -S . -B $(PACKAGE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMORVELA_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	rm -f $(PACKAGE_DIR)/morvela_*.deb
	cd $(PACKAGE_DIR) && cpack -G DEB
	scripts/check-package $(PACKAGE_DIR)

clean:
	rm -rf build
