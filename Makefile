# Thin wrapper over the dependency script, CMake and CTest.
BUILD_DIR ?= build
# The second build folder: the whole test suite under AddressSanitizer (with its
# leak checker) and UndefinedBehaviorSanitizer.
SANITIZER_BUILD_DIR ?= build-sanitizers
JOBS ?= $(shell nproc)

# AddressSanitizer and its leak checker write each report to a file of its own
# in this folder (besides failing the process), so that a report from a child
# process counts too. UndefinedBehaviorSanitizer aborts the process at its
# first report, which goes to the standard error stream and so to CTest's log.
SANITIZER_REPORTS = $(abspath $(SANITIZER_BUILD_DIR))/sanitizer-reports
SANITIZER_ENV = \
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:log_path=$(SANITIZER_REPORTS)/asan \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps configure program build run test test-sanitizers bench package check-package clean

# The Debian packages of scripts/install-deps.sh: every set by default; a
# target that needs fewer names its sets (make package: only what building
# the package needs).
DEPS_SETS ?= all

deps:
	bash scripts/install-deps.sh $(DEPS_SETS)

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The program alone: its libraries and the executable, no test and no benchmark.
program: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrovan

# Everything: the program, every test and every benchmark.
build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: DEPS_SETS = build run
run: program
	$(BUILD_DIR)/kestrovan

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Fails when a test fails or when any sanitizer report was written.
test-sanitizers: deps
	cmake -S . -B $(SANITIZER_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVAN_SANITIZERS=ON
	cmake --build $(SANITIZER_BUILD_DIR) -j $(JOBS)
	rm -rf $(SANITIZER_REPORTS) && mkdir -p $(SANITIZER_REPORTS)
	cd $(SANITIZER_BUILD_DIR) || exit 1; status=0; \
	$(SANITIZER_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) || status=1; \
	for report in $(SANITIZER_REPORTS)/*; do \
		[ -f "$$report" ] || continue; \
		echo "=== sanitizer report $$report"; cat "$$report"; status=1; \
	done; \
	if grep -n -B2 -A20 "runtime error:" Testing/Temporary/LastTest.log; then \
		echo "=== undefined behaviour reported"; status=1; \
	fi; \
	exit $$status

# The Debian package, kestrovan_<version>_amd64.deb in the build folder: the
# program, its manual page and changelog are built, then CPack packs what an
# install puts in place.
package: DEPS_SETS = package
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrovan kestrovan_docs
	cd $(BUILD_DIR) && cpack -G DEB

# Checks the package: lintian, contents, Depends, hardening, validators, and a
# headless start of a copy unpacked into a temporary folder
# (scripts/check-package.sh).
check-package: package
	bash scripts/install-deps.sh check
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrovan_closehook stampprobe
	bash scripts/check-package.sh $(BUILD_DIR)

bench: build
	bash bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZER_BUILD_DIR)
