# The two everyday commands: `make run` and `make test`. Both install what they need first.
PRESET ?= debug
BUILD_DIR := build/$(PRESET)

.PHONY: deps configure build run demo test unit e2e ui-test bench soak clean

deps:
	bash scripts/install-deps.sh

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

run: build
	bash scripts/run.sh $(BUILD_DIR)/quorvel

# The apps page against a local distribution server and a private Wine prefix (scripts/demo.sh).
demo: build
	bash scripts/demo.sh $(BUILD_DIR)/quorvel

test: build
	ctest --preset $(PRESET) --output-on-failure

# Parts of the test suite.
unit: build
	ctest --preset $(PRESET) --output-on-failure -L unit

ui-test: deps
	cd ui && npm test --silent

e2e: build
	ctest --preset $(PRESET) --output-on-failure -L e2e

# Every benchmark, one after the other, on the release build (bench/README.md).
bench:
	bash bench/all.sh

# Hours of the release build, hidden in the tray, against a flaky local server (bench/README.md).
# Needs build/release/quorvel; more options through SOAK_ARGS, e.g. SOAK_ARGS="--interval 30".
SOAK_MINUTES ?= 120
soak:
	bash bench/soak.sh --minutes $(SOAK_MINUTES) $(SOAK_ARGS)

clean:
	rm -rf build
