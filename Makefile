# The two everyday commands: `make run` and `make test`. Both install what they need first.
PRESET ?= debug
BUILD_DIR := build/$(PRESET)

.PHONY: deps configure build run demo test unit e2e ui-test bench clean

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

bench:
	bash bench/startup.sh

clean:
	rm -rf build
