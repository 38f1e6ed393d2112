# The front door: `make run` starts the intro in this terminal, `make test` builds and runs every test.
BUILD ?= build
RUN_DIR ?= run
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build program run test bench fuzz deps clean web web-page

all: build

deps:
	@scripts/ensure-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZE=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Just what `make run` needs: the program, its command interpreter and the pictures.
program: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target quorl quorl-command pictures -- --no-print-directory >/dev/null \
	  || cmake --build $(BUILD) -j $(JOBS) --target quorl quorl-command pictures

# The program runs in a folder of its own outside the build, so that saved applications survive
# a rebuild or a clean; the companion files are copied there only where they are missing.
run: program
	@mkdir -p $(RUN_DIR)
	@for f in $(BUILD)/run/part*.dat; do \
	  b=$$(basename $$f .dat); \
	  [ -e $(RUN_DIR)/$$b.dat ] || [ -e $(RUN_DIR)/$$b.com ] || cp $$f $(RUN_DIR)/; \
	done
	@cd $(RUN_DIR) && COMSPEC="$(abspath $(BUILD))/quorl-command" "$(abspath $(BUILD))/quorl"

test: build web-page
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The web page's files in $(BUILD)/web: xterm.js from web/'s lock file, the PC font from Debian.
web-page: deps
	@scripts/ensure-deps.sh web
	@scripts/build-web.sh $(BUILD)

# The intro in a browser at http://127.0.0.1:8080/, each visitor in a session of its own (and
# telnet on 127.0.0.1:2323); it runs in $(RUN_DIR) as `make run` does. Ctrl-C stops it.
web: web-page $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target quorl quorl-command quorl-telnetd pictures -- --no-print-directory >/dev/null \
	  || cmake --build $(BUILD) -j $(JOBS) --target quorl quorl-command quorl-telnetd pictures
	@scripts/run-web.sh $(BUILD) $(RUN_DIR)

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
	rm -rf $(BUILD) build-bench build-fuzz
