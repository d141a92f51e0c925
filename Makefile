# make run  : installs what is missing, builds, starts the till against the local cloud stand-in
# make test : installs what is missing, builds, runs every test
BUILD ?= build
export TILL_LAN_INTERFACES ?=

.PHONY: all setup ui native build test run bench clean

all: build

setup:
	@bash scripts/setup

ui: setup
	@cd ui && npm run --silent build

# Parallel jobs follow the free memory (scripts/build-jobs; TILL_BUILD_JOBS and TILL_LINK_JOBS
# set them).
JOBS = $(firstword $(shell bash scripts/build-jobs))

native: ui
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)
	@ninja -C $(BUILD) -j $(JOBS)

build: native

test: build
	@bash scripts/test $(BUILD)

run: build
	@bash scripts/run $(BUILD)

bench: build
	@bash scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD).configure.log ui/dist test-artifacts
