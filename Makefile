# make run   sets up, builds and starts the program.
# make test  sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
# make tsan  builds the test programs that run code on several threads (database and store, library with
#            reconcile, servers with HTTP and uploads, engine) with ThreadSanitizer, in a folder of
#            their own, and runs their tests. Not part of make test: a cold build and slow runs.
# make bench builds the benchmarks (release build, in a folder of their own) and runs them.
# make fuzz  builds the fuzzers with clang and runs each for a bounded number of inputs: the channel codec's,
#            the motion-photo detector's, the HTTP request parser's and connection's, the range header's, the
#            item tokens' and the phone routes' JSON bodies' for FUZZ_RUNS, the thumbnail decoders' (slower per
#            input) for MEDIA_FUZZ_RUNS.

JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
RUN_DIR ?= build/release
BENCH_DIR ?= build/bench
TSAN_DIR ?= build/tsan
FUZZ_DIR ?= build/fuzz
FUZZ_RUNS ?= 200000
MEDIA_FUZZ_RUNS ?= 3000
# The tests of the engine and the host program, which run the event loop, threads and processes: run
# again a few times so that an order or timing fault shows up before it lands.
REPEAT_TESTS := ^(ChannelMessenger|MethodChannel|Engine|EngineView|Texture|HostProgram)Test\.

# Lets a fresh clone in another folder reuse the compiler cache of earlier builds.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: bootstrap run test tsan bench fuzz clean

bootstrap:
	@scripts/bootstrap

# Each build folder is configured again when this file changes, so that its options follow it.
$(TEST_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_WERROR=ON -DTL_BUILD_BENCH=OFF \
		-DTL_TEST_HOOKS=ON
	@touch $@

$(TSAN_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_TSAN=ON -DTL_WERROR=OFF -DTL_BUILD_BENCH=OFF
	@touch $@

$(RUN_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BUILD_TESTS=OFF -DTL_BUILD_BENCH=OFF
	@touch $@

$(BENCH_DIR)/build.ninja: Makefile | bootstrap
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_BUILD_TESTS=OFF -DTL_BUILD_BENCH=ON
	@touch $@

$(FUZZ_DIR)/build.ninja: Makefile | bootstrap
	CC=clang CXX=clang++ cmake -S tests/fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@touch $@

test: bootstrap $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)
	ctest --test-dir $(TEST_DIR) -R '$(REPEAT_TESTS)' --repeat until-fail:3 -j $(JOBS) --output-on-failure
	$(MAKE) fuzz

# The tests labelled "threads" are those of the programs in TL_THREADED_TEST_PROGRAMS (cmake/tl.cmake).
tsan: bootstrap $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tl_threaded_tests
	ctest --test-dir $(TSAN_DIR) -L threads --output-on-failure -j $(JOBS)

fuzz: bootstrap $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	$(FUZZ_DIR)/fuzz_seeds $(FUZZ_DIR)/seeds
	@for fuzzer in codec method_codec motion_detection http_request json_body byte_range item_token; do \
		mkdir -p $(FUZZ_DIR)/corpus/$$fuzzer && \
		$(FUZZ_DIR)/$${fuzzer}_fuzzer -runs=$(FUZZ_RUNS) -artifact_prefix=$(FUZZ_DIR)/ \
			$(FUZZ_DIR)/corpus/$$fuzzer $(FUZZ_DIR)/seeds/$$fuzzer || exit 1; \
	done
	scripts/media_fuzz_seeds $(FUZZ_DIR)/seeds
	@for fuzzer in image_probe video_probe; do \
		mkdir -p $(FUZZ_DIR)/corpus/$$fuzzer && \
		$(FUZZ_DIR)/$${fuzzer}_fuzzer -runs=$(MEDIA_FUZZ_RUNS) -max_len=65536 -timeout=60 \
			-artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus/$$fuzzer $(FUZZ_DIR)/seeds/$$fuzzer || exit 1; \
	done

run: bootstrap $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)
	exec $(RUN_DIR)/runner/tessa_line_desktop

bench: bootstrap $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*; do [ -x "$$b" ] && QT_QPA_PLATFORM=$${QT_QPA_PLATFORM:-offscreen} "$$b"; done

clean:
	rm -rf build
