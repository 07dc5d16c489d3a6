# make run   sets up, builds and starts the program.
# make test  sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
# make bench builds the benchmarks (release build) and runs them.

JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
RUN_DIR ?= build/release

# Lets a fresh clone in another folder reuse the compiler cache of earlier builds.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: bootstrap run test bench clean

bootstrap:
	@scripts/bootstrap

$(TEST_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_WERROR=ON -DTL_BUILD_BENCH=OFF

$(RUN_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BUILD_TESTS=OFF

test: bootstrap $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

run: bootstrap $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)
	@if [ -x $(RUN_DIR)/runner/tessa_line_desktop ]; then exec $(RUN_DIR)/runner/tessa_line_desktop; \
	else echo "The program's window is not built yet: only the application core and its tests exist."; fi

bench: bootstrap $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)
	@for b in $(RUN_DIR)/bench/*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
