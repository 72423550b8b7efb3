# make run        builds the program and starts it (make run ARGS='-l /dev/ttyUSB0 -b 115200')
# make test       installs what the tests need (when missing), checks the sources,
#                 builds, runs every test; its last line sums the tests up
# make demo       two copies of the program move a file over a pseudo-terminal pair
# make install    installs the program (stripped), its manual page and its bash
#                 completion (PREFIX, DESTDIR)
# make uninstall  removes them again, and the directories the install made when empty
# make bench      measures transfers (plain, extended, sz/rz) and the terminal
# make soak       runs over a thousand transfers over a noisy line, plain and extended
BUILD ?= build
SANITIZER_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The builds CMake makes under this make need not name their directories.
MAKEFLAGS += --no-print-directory

.PHONY: all program build run test checks demo install uninstall deps fuzz bench soak clean

all: build

# The program alone: a first configuration leaves the tests out, so that no test
# library is needed; a build directory that has them keeps them.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DDROVIK_TESTS=OFF

program: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target drovik

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: program
	$(BUILD)/drovik $(ARGS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target drovik drovik-demo
	$(BUILD)/drovik-demo $(BUILD)/drovik

deps:
	./tools/install-deps

# The rules the sources keep: their format and the floors of their includes.
checks:
	./tools/check-format
	./tools/check-includes

# Checks and fuzzing first, so that the last lines are those of the tests: the normal
# build with warnings as errors, then the tests again under the sanitizers.
test: deps checks
	JOBS=$(JOBS) ./tools/fuzz-smoke
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DDROVIK_TESTS=ON -DDROVIK_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cmake -S . -B $(SANITIZER_BUILD) $(CMAKE_FLAGS) -DDROVIK_TESTS=ON -DDROVIK_WERROR=ON \
	    -DDROVIK_SANITIZE=ON
	cmake --build $(SANITIZER_BUILD) -j $(JOBS)
	JOBS=$(JOBS) ./tools/run-tests $(BUILD) $(SANITIZER_BUILD)

# CMake's install rules do the work (cmake --install $(BUILD) alike); the build
# directory keeps the note of the directories an install made, for make uninstall.
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: $(BUILD)/CMakeCache.txt
	DESTDIR="$(DESTDIR)" cmake -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -P $(BUILD)/drovik_uninstall.cmake

fuzz:
	./tools/fuzz-smoke

bench: build
	./bench/transfer-bench
	./bench/transfer-bench --compare
	./bench/terminal-bench

soak: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target drovik-soak
	./$(BUILD)/drovik-soak

clean:
	rm -rf $(BUILD) $(SANITIZER_BUILD) build-fuzz
