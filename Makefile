# The front door: `make run` starts the intro in this terminal, `make test` builds and runs every test.
# Two builds: `build/` holds the program as users run it (optimized, no sanitizers, no tests), and
# `build-test/` every target with AddressSanitizer and UndefinedBehaviorSanitizer, for the tests.
BUILD ?= build
TEST_BUILD ?= build-test
RUN_DIR ?= run
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# `make install` and `make deb` build a third folder, the Release build that is installed.
RELEASE_BUILD ?= build-release
PREFIX ?= /usr/local
DESTDIR ?=

RUN_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZE=OFF -DQUORL_TESTS=OFF -DQUORL_BENCH=OFF
TEST_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZE=ON -DQUORL_TESTS=ON
RELEASE_CONFIG = -DCMAKE_BUILD_TYPE=Release -DQUORL_SANITIZE=OFF -DQUORL_TESTS=OFF -DQUORL_BENCH=OFF

# Builds targets of the run build quietly, and again with its output when that fails.
define build-run-targets
@cmake --build $(BUILD) -j $(JOBS) --target $(1) -- --no-print-directory >/dev/null \
  || cmake --build $(BUILD) -j $(JOBS) --target $(1)
endef

.PHONY: all build program run test format bench fuzz deps run-deps clean web web-page release \
	install deb screenshots

all: build

deps:
	@scripts/ensure-deps.sh

run-deps:
	@scripts/ensure-deps.sh run

# A folder is configured again whenever this file changes, so that its settings are always the
# ones above (an older checkout made build/ a sanitizer build).
$(BUILD)/CMakeCache.txt: Makefile
	cmake -S . -B $(BUILD) $(RUN_CONFIG)
	@touch $@

$(TEST_BUILD)/CMakeCache.txt: Makefile
	cmake -S . -B $(TEST_BUILD) $(TEST_CONFIG)
	@touch $@

$(RELEASE_BUILD)/CMakeCache.txt: Makefile
	cmake -S . -B $(RELEASE_BUILD) $(RELEASE_CONFIG)
	@touch $@

# The test build: every program, test and benchmark, with the sanitizers.
build: deps $(TEST_BUILD)/CMakeCache.txt
	cmake --build $(TEST_BUILD) -j $(JOBS)

# The programs as users run them: the program, its command interpreter and the pictures, which
# are what `make run` builds, and the telnet listener.
program: run-deps $(BUILD)/CMakeCache.txt
	$(call build-run-targets,quorl quorl-command quorl-telnetd pictures)

# The program runs in a folder of its own outside the build, so that saved applications survive
# a rebuild or a clean; the companion files are copied there only where they are missing.
run: run-deps $(BUILD)/CMakeCache.txt
	$(call build-run-targets,quorl quorl-command pictures)
	@scripts/prepare-run.sh $(BUILD) $(RUN_DIR)
	@cd $(RUN_DIR) && COMSPEC="$(abspath $(BUILD))/quorl-command" "$(abspath $(BUILD))/quorl"

# Every test, the check that the sources follow .clang-format (`format_check`) among them.
test: build web-page
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# Reformats every C++ source of src, tools, tests, bench and fuzz in place.
format:
	@scripts/ensure-deps.sh format
	scripts/format.sh -i

# The web page's files in the test build's web/ (its browser test serves them): xterm.js from
# web/'s lock file, the PC font from Debian; also the browser and puppeteer-core for the test.
web-page:
	@scripts/ensure-deps.sh web-test
	@scripts/build-web.sh $(TEST_BUILD) test

# The intro in a browser at http://127.0.0.1:8080/, each visitor in a session of its own (and
# telnet on 127.0.0.1:2323), served by quorl-telnetd's web front from the run build; it runs in
# $(RUN_DIR) as `make run` does. It installs only what serving takes. Ctrl-C stops it.
web: run-deps $(BUILD)/CMakeCache.txt
	@scripts/ensure-deps.sh web
	@scripts/build-web.sh $(BUILD)
	$(call build-run-targets,quorl quorl-command quorl-telnetd pictures)
	@scripts/run-web.sh $(BUILD) $(RUN_DIR)

# The Release build of the three programs, the pictures and the web page, as they are installed.
release: run-deps $(RELEASE_BUILD)/CMakeCache.txt
	@scripts/ensure-deps.sh web
	@scripts/build-web.sh $(RELEASE_BUILD)
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) -- --no-print-directory >/dev/null \
	  || cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Installs it under PREFIX (default /usr/local), below DESTDIR when given: bin/, share/quorl/,
# the manual pages and the systemd units (see "Installing it" in the README).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)"

# The Debian package quorl_VERSION_ARCH.deb, here at the top of the checkout.
deb: release
	@scripts/ensure-deps.sh package
	@rm -rf $(RELEASE_BUILD)/package
	cd $(RELEASE_BUILD) && cpack -G DEB
	cp $(RELEASE_BUILD)/package/quorl_*.deb .

# The README's pictures, remade from the program: the menu from the console's grid, the web page
# from the browser test, both through headless Chromium.
screenshots: build web-page
	@scripts/screenshots.sh $(TEST_BUILD)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORL_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	scripts/run-benchmarks.sh build-bench

fuzz:
	@scripts/ensure-deps.sh fuzz
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_FUZZ=ON -DQUORL_TESTS=OFF -DQUORL_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzzers.sh build-fuzz

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_BUILD) build-bench build-fuzz
