# Two entry points: `make run ARGS="…"` and `make test`. Both install what is missing,
# configure when needed and build (Release) first.
BUILD ?= build
ARGS ?=
CMAKE_FLAGS ?=
# Parallel jobs for building and testing; lower it when several builds share the machine.
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >&2

# Build output goes to standard error so that a headless report on standard output stays clean.
build: configure
	@cmake --build $(BUILD) -j $(JOBS) >&2

run: build
	@$(BUILD)/Quorvex $(ARGS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake -S . -B $(BUILD) -DQUORVEX_BENCH=ON >&2 && cmake --build $(BUILD) >&2
	@bench/run

clean:
	rm -rf $(BUILD)
