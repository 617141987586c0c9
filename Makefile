# Kestrova Offline Workspace: the two set-up commands are `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench cli

all: build

# Installs the Debian and npm packages the build and the tests need (only what is missing).
deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -LE slow

run: build
	scripts/run-window.sh $(BUILD_DIR)/native/kestrova-workspace $(BUILD_DIR)/screenshot.png $(BUILD_DIR)/native/kestrova_x11_close

bench: build
	$(BUILD_DIR)/native/snapshot_bench $(BUILD_DIR)/native/kestrova-workspace-cli
	$(BUILD_DIR)/native/writers_bench $(BUILD_DIR)/native/kestrova-workspace-cli

-include mk/*.mk
