# Set-up and everyday commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANBUILD ?= build-sanitize
RELBUILD ?= build-release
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

.PHONY: all deps configure build run test test-release test-sanitize bench fuzz fuzz-build fuzz-seeds fuzz-smoke format clean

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

# The whole suite on an optimised build (the default type keeps debug information and
# optimises less): -O3 brings warnings and faults of its own.
test-release: deps
	cmake -S . -B $(RELBUILD) -DKOLV_WERROR=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELBUILD) -j $(JOBS)
	cd $(RELBUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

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

# Fuzzing (clang and its libFuzzer runtime; scripts/deps.sh fuzz). The targets: fuzz_exec runs
# any bytes, fuzz_compile compiles any text, fuzz_run compiles and runs it; every input runs
# in the sandbox with a step and a memory bound (fuzz/harness.h). Seeds are the examples, the
# golden programs and the compile-and-run samples (as bytes for fuzz_exec); the dictionary
# comes from the language's tables. A crash, a sanitizer report, an input slower than
# FUZZTIMEOUT seconds or one that takes more than FUZZRSS MB is a finding: the run stops and
# fails, and the input is in $(FUZZBUILD)/findings. New inputs collect in $(FUZZBUILD)/corpus-*.
FUZZTARGETS = exec compile run
FUZZTIMEOUT ?= 10
FUZZRSS ?= 2048
# Every input is run and checked alike; the schedule only picks the inputs to mutate more
# often among those that run faster (up to 30 times). An input that copies all of its live
# data at each of its steps takes a thousand times as long as most, and mutating those as
# often as the rest spends most of the run on them.
FUZZFLAGS = -timeout=$(FUZZTIMEOUT) -rss_limit_mb=$(FUZZRSS) -print_final_stats=1 \
	-entropic_scale_per_exec_time=1

fuzz-build: deps
	@scripts/deps.sh fuzz
	CXX=clang++ cmake -S . -B $(FUZZBUILD) -DKOLV_FUZZ=ON -DKOLV_WERROR=ON
	cmake --build $(FUZZBUILD) -j $(JOBS) \
		--target $(addprefix fuzz_,$(FUZZTARGETS)) fuzz_dictionary

fuzz-seeds: build fuzz-build
	scripts/fuzzseeds.sh $(BUILD)/kolv $(BUILD)/kolv_tests $(FUZZBUILD)/seeds
	$(SANENV) $(FUZZBUILD)/fuzz_dictionary > $(FUZZBUILD)/kolv.dict

# fuzzrun TARGET, LIBFUZZER OPTIONS: one target over its corpus and seeds.
fuzzrun = (mkdir -p $(FUZZBUILD)/corpus-$(1) $(FUZZBUILD)/findings && cd $(FUZZBUILD) && \
	$(SANENV) ./fuzz_$(1) $(FUZZFLAGS) $(2) -artifact_prefix=findings/$(1)- \
	$(if $(filter exec,$(1)),,-dict=kolv.dict) corpus-$(1) \
	seeds/$(if $(filter exec,$(1)),bytes,source))

# Each target for FUZZTIME seconds; fails on the first finding.
fuzz-smoke: fuzz-seeds
	$(foreach t,$(FUZZTARGETS),$(call fuzzrun,$(t),-max_total_time=$(FUZZTIME)) &&) true

# A longer campaign: FUZZRUNS inputs for each target; the log of each is in $(FUZZBUILD).
FUZZRUNS ?= 10000000
fuzz: fuzz-seeds
	$(foreach t,$(FUZZTARGETS),$(call fuzzrun,$(t),-runs=$(FUZZRUNS)) \
		> $(FUZZBUILD)/campaign-$(t).log 2>&1 &&) true

format:
	clang-format -i $(SOURCES)

clean:
	rm -rf $(BUILD) $(RELBUILD) $(SANBUILD) $(FUZZBUILD)
