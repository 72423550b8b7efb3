# make run   builds the program and starts it
# make test  installs what the tests need (when missing), builds, runs every test
# make soak  runs several hundred transfers over a noisy line (some minutes)
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test deps fuzz bench soak clean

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

soak: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target drovik-soak
	./$(BUILD)/drovik-soak

clean:
	rm -rf $(BUILD) build-fuzz
