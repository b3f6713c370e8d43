# The two everyday commands: `make run` and `make test`. Both install what they need first.
PRESET ?= debug
BUILD_DIR := build/$(PRESET)

.PHONY: deps configure build run demo test unit e2e ui-test bench soak clean package release-check format

deps:
	bash scripts/install-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

run: build
	bash scripts/run.sh $(BUILD_DIR)/quorvel

# The apps page and the program's own update against a local distribution server and a private Wine
# prefix (scripts/demo.sh).
demo: build
	bash scripts/demo.sh $(BUILD_DIR)/quorvel

# Every test, the checks of the build users get, then a short run of every fuzz target so that
# they keep building and running.
test: build
	ctest --preset $(PRESET) --output-on-failure
	$(MAKE) release-check
	$(MAKE) fuzz-smoke

# The program users get, the release preset's, built as `make package` builds it: what it refuses
# (tests/release/) and the .deb made from it (tests/package/check_deb.sh).
release-check: release-build
	ctest --preset release --output-on-failure

# Parts of the test suite.
unit: build
	ctest --preset $(PRESET) --output-on-failure -L unit

ui-test: deps
	cd ui && npm test --silent

e2e: build
	ctest --preset $(PRESET) --output-on-failure -L e2e

# Every benchmark, one after the other, on the bench build: release code with the test switches on (bench/README.md).
bench:
	bash bench/all.sh

# Hours of the bench build, hidden in the tray, against a flaky local server (bench/README.md).
# Needs build/bench/quorvel; more options through SOAK_ARGS, e.g. SOAK_ARGS="--interval 30".
SOAK_MINUTES ?= 120
soak:
	bash bench/soak.sh --minutes $(SOAK_MINUTES) $(SOAK_ARGS)

# Fuzzing (tests/fuzz/README.md): libFuzzer targets built by the "fuzz" preset with clang into
# build/fuzz. `make fuzz` gives each target FUZZ_SECONDS, two at a time; `make fuzz-smoke` is
# the short run for CI (30 s each). Both fail naming the crash file of any finding.
.PHONY: fuzz fuzz-smoke fuzz-build
FUZZ_SECONDS ?= 600

fuzz-build: deps
	@test -f build/fuzz/build.ninja || cmake --preset fuzz
	cmake --build --preset fuzz -j2

fuzz: fuzz-build
	bash tests/fuzz/run.sh $(FUZZ_SECONDS) 2

fuzz-smoke: fuzz-build
	bash tests/fuzz/run.sh 30 2

# The .deb (cmake/Package.cmake), always from the release preset: the debug build's package
# would be a slow -O0 program. Written to build/release/quorvel_<version>-<release>_amd64.deb.
package: release-build
	cd build/release && cpack -G DEB

.PHONY: release-build
release-build: deps
	@test -f build/release/build.ninja || cmake --preset release
	cmake --build --preset release --target quorvel quorvel_install_files -j2

clean:
	rm -rf build

# Lays out the C++ sources by .clang-format (the page's code has ESLint: cd ui && npm run lint).
format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
