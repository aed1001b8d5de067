# Two entry points: `make run ARGS="…"` and `make test`. Both install what is missing,
# configure when needed and build (Release) first.
BUILD ?= build
ARGS ?=
CMAKE_FLAGS ?=
# Parallel jobs for building and testing; lower it when several builds share the machine.
JOBS ?= $(shell nproc)

# The sanitizer build has a folder of its own, so that it never mixes with the Release build.
SANITIZE_BUILD ?= build-sanitize

.PHONY: deps configure build run test test-sanitize test-sanitize-headless trial bench package clean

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

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run.
# handle_sigbus=0: the mapped-file guard owns SIGBUS and must see the default action behind it.
# The leak suppressions name only system libraries that keep memory until exit (D-Bus, fontconfig,
# the browser engine of the Markdown preview and its udev monitor); see tests/lsan-suppressions.txt.
# A report made by one thread while the leak check runs at exit can deadlock this compiler's
# sanitizer runtime instead of printing; the timeout turns such a hang into a failure.
test-sanitize: deps
	@test -f $(SANITIZE_BUILD)/build.ninja || cmake -S . -B $(SANITIZE_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=ON $(CMAKE_FLAGS) >&2
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) >&2
	@cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:handle_sigbus=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt \
		ctest --output-on-failure --timeout 600 -j $(JOBS)

# The same checks over everything that runs without a window (the engine, the line tools, the
# headless modes, the helper), in a build without the windows: a quarter of the sanitizer build's
# work, which is why CI runs this one beside `make test`.
test-sanitize-headless:
	@$(MAKE) --no-print-directory test-sanitize SANITIZE_BUILD=build-sanitize-headless \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DQUORVEX_GUI=OFF"

# The randomized action trial of the document window at length: many seeds, long runs and every
# kind of action (the suite runs a few short ones). A failure prints the seed that repeats it.
TRIAL_RUNS ?= 200
TRIAL_ACTIONS ?= 150
TRIAL_FIRST_SEED ?= 1
trial: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen QUORVEX_TRIAL_KINDS=all QUORVEX_TRIAL_RUNS=$(TRIAL_RUNS) \
		QUORVEX_TRIAL_ACTIONS=$(TRIAL_ACTIONS) QUORVEX_TRIAL_FIRST_SEED=$(TRIAL_FIRST_SEED) \
		tests/tests_Application --gtest_filter='ActionTrial.*'

# The Debian package, quorvex_<version>_<arch>.deb in the build folder (CPack's DEB generator).
package: build
	@cd $(BUILD) && cpack -G DEB >&2

bench: configure
	@cmake -S . -B $(BUILD) -DQUORVEX_BENCH=ON >&2 && cmake --build $(BUILD) >&2
	@bench/run

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
