# make run  : installs what is missing, builds the till and the capture printer (only them),
#             starts them against the local cloud stand-in (the demo branch prints to the capture
#             printer, each job a picture in a folder it names); says at once when a till runs already
# make test : installs what is missing, builds everything, runs every test
# Each step does nothing when nothing it reads changed. Parallel jobs follow the free memory
# (scripts/build-jobs; TILL_BUILD_JOBS and TILL_LINK_JOBS set them).
BUILD ?= build
export TILL_LAN_INTERFACES ?=

.PHONY: all setup ui configure till native build test run bench soak money-day asan clean

all: build

setup:
	@bash scripts/setup

# Type check and vite only when a file under ui/ changed since the last UI build.
ui: setup
	@bash scripts/ui-build ui $(BUILD)/ui-build.stamp

# CMake runs here only for a new build folder; ninja re-runs it itself when a CMakeLists.txt or
# a globbed folder changes.
configure: ui
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > $(BUILD).configure.log 2>&1 \
	    || { cat $(BUILD).configure.log; exit 1; }; \
	fi

JOBS = $(firstword $(shell bash scripts/build-jobs))

# The till binary and the capture printer beside it: what make run starts.
till: configure
	@ninja -C $(BUILD) -j $(JOBS) kavrel-till thermal-capture

native: configure
	@ninja -C $(BUILD) -j $(JOBS)

build: native

test: build
	@bash scripts/test $(BUILD)

# scripts/run checks for a running till first, then builds with "make till".
run:
	+@MAKE="$(MAKE)" bash scripts/run $(BUILD)

bench: build
	@bash scripts/bench $(BUILD)

# The randomised run of three tills selling together, as long as asked: make soak SEED=7 MINUTES=30
soak: build
	@node devcloud/build.mjs
	@mkdir -p test-artifacts
	@cd e2e && TILL_LAN_INTERFACES= TILL_BINARY="$(CURDIR)/$(BUILD)/src/kavrel-till" TILL_ARTIFACTS="$(CURDIR)/test-artifacts" \
		SOAK_SEED="$(SEED)" SOAK_MINUTES="$(or $(MINUTES),10)" node --test ./peer-soak.test.mjs

# A seeded business day of two tills and the cloud, told in money, with random rounds after the
# day's must-do list: make money-day SEED=7 MINUTES=10 (no SEED: a fresh one, printed at the start)
money-day: build
	@node devcloud/build.mjs
	@mkdir -p test-artifacts
	@cd e2e && TILL_LAN_INTERFACES= TILL_BINARY="$(or $(TILL_BINARY),$(CURDIR)/$(BUILD)/src/kavrel-till)" TILL_ARTIFACTS="$(CURDIR)/test-artifacts" \
		MONEY_SEED="$(SEED)" MONEY_MINUTES="$(or $(MINUTES),5)" node --test --test-timeout=$(or $(TIMEOUT_MS),3600000) ./money-day.test.mjs

# The shell's tests under AddressSanitizer, in a build folder of their own (not part of make test).
asan: ui
	@bash scripts/asan $(BUILD)-asan

clean:
	rm -rf $(BUILD) $(BUILD).configure.log ui/dist test-artifacts
