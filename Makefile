# make run   builds the program and starts it
# make test  installs what the tests need (when missing), builds, runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test deps fuzz bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/drovik

deps:
	./tools/install-deps

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	./tools/fuzz-smoke

fuzz:
	./tools/fuzz-smoke

bench: build
	./bench/transfer-bench
	./bench/terminal-bench

clean:
	rm -rf $(BUILD) build-fuzz
