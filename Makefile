# make run   — install what is missing, build, start the stand-in services and the program
# make test  — install what is missing, build, run every test
# make bench — the benchmarks (figures only; they never fail on a time)
# make package — the Debian package and the signed update archive

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench package clean

all: build

setup:
	@bash tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)

test: build
	@bash tools/test.sh $(BUILD)

bench: build
	@bash tools/bench.sh $(BUILD)

# The signing key of the update archive: UPDATE_KEY=path (default: the test key).
package: build
	@PARLANDO_UPDATE_KEY=$(UPDATE_KEY) bash tools/package.sh $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
