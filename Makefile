# Set-up and everyday commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANBUILD ?= build-sanitize
FUZZBUILD ?= build-fuzz
FUZZTIME ?= 60
FILE ?= examples/hello.kolv
# The collector does not tear its heap down at exit, so leak detection stays off.
SANENV = ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=0 \
         UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Left out of the stress run: collecting at every one of 200,000 nested calls re-marks a heap
# that grows with each call, which takes hours; the normal run covers them.
STRESSSKIP = live activations are bounded by maxactivations|program: err_recursion|a call repeated without end

SOURCES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null)

.PHONY: all deps configure build run test test-sanitize bench fuzz format clean

all: build

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DKOLV_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the kolv command, not the test executable.
run: configure
	cmake --build $(BUILD) --target kolv -j $(JOBS)
	$(BUILD)/kolv run $(FILE)

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANBUILD) -DKOLV_SANITIZE=ON -DKOLV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	$(SANENV) cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && $(SANENV) ctest --output-on-failure --no-tests=error -j $(JOBS)
	@echo "Again, collecting at every safe point (KOLV_GC_STRESS=1):"
	cd $(SANBUILD) && $(SANENV) KOLV_GC_STRESS=1 ctest --output-on-failure --no-tests=error \
		-j $(JOBS) -E '$(STRESSSKIP)'

# KOLV beside Lua 5.4 and Python 3 on the same workloads; writes bench/RESULTS.md. Sizes,
# runs and limits come from BENCH_* variables (python3 bench/run.py --help lists them).
bench:
	@scripts/deps.sh bench
	cmake -S . -B $(BUILD) -DKOLV_WERROR=ON
	cmake --build $(BUILD) --target kolv -j $(JOBS)
	BENCH_KOLV="$${BENCH_KOLV:-$(BUILD)/kolv}" python3 bench/run.py

# Runs each fuzz target for FUZZTIME seconds (needs clang); findings land in $(FUZZBUILD).
# Inputs that only exhaust memory (a text doubled in a loop) are not findings.
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZBUILD) -DKOLV_FUZZ=ON
	cmake --build $(FUZZBUILD) --target fuzz_exec fuzz_compile -j $(JOBS)
	mkdir -p $(FUZZBUILD)/corpus-compile $(FUZZBUILD)/corpus-exec
	cd $(FUZZBUILD) && $(SANENV) ./fuzz_compile -fork=1 -ignore_ooms=1 -max_total_time=$(FUZZTIME) -timeout=10 \
		corpus-compile ../tests/programs ../examples
	cd $(FUZZBUILD) && $(SANENV) ./fuzz_exec -fork=1 -ignore_ooms=1 -max_total_time=$(FUZZTIME) \
		-timeout=10 corpus-exec

format:
	clang-format -i $(SOURCES)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)
