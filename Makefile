# Set-up and everyday commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANBUILD ?= build-sanitize
FILE ?= examples/hello.kolv
# Cells live until the process ends by design, so leak detection stays off.
SANENV = ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=0 \
         UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

SOURCES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null)

.PHONY: all deps build run test test-sanitize bench format clean

all: build

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DKOLV_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/kolv run $(FILE)

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANBUILD) -DKOLV_SANITIZE=ON -DKOLV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	$(SANENV) cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && $(SANENV) ctest --output-on-failure --no-tests=error -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target kolv_bench -j $(JOBS)
	$(BUILD)/kolv_bench

format:
	clang-format -i $(SOURCES)

clean:
	rm -rf $(BUILD) $(SANBUILD)
