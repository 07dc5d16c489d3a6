# make run   sets up, builds and starts the program.
# make test  sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
# make bench builds the benchmarks (release build, in a folder of their own) and runs them.

JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
RUN_DIR ?= build/release
BENCH_DIR ?= build/bench

# Lets a fresh clone in another folder reuse the compiler cache of earlier builds.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: bootstrap run test bench clean

bootstrap:
	@scripts/bootstrap

# Each build folder is configured again when this file changes, so that its options follow it.
$(TEST_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_WERROR=ON -DTL_BUILD_BENCH=OFF
	@touch $@

$(RUN_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BUILD_TESTS=OFF -DTL_BUILD_BENCH=OFF
	@touch $@

$(BENCH_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BUILD_TESTS=OFF -DTL_BUILD_BENCH=ON
	@touch $@

test: bootstrap $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

run: bootstrap $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)
	exec $(RUN_DIR)/runner/tessa_line_desktop

bench: bootstrap $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
