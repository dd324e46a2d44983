# The two commands that do all the set-up: `make demo` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_SEKUNDEN ?= 60

.PHONY: install build test test-unit bench soak demo fuzz asan tsan paket clean

install:
	@scripts/installiere.sh

build: install
	cmake --preset release -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset release -j $(JOBS)

test: build
	cd build/release && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-unit: build
	cd build/release && ctest --output-on-failure -j $(JOBS) -L unit

bench: build
	scripts/bench.sh

# The soak run: one 10-minute session (TANDRIL_DAUERLAUF_SEKUNDEN=N for another length) in a network
# namespace of its own; its last lines are the figures and the verdict, its exit code 1 when a goal is missed.
soak: build
	TANDRIL_BAU="$(CURDIR)/build/release" TANDRIL_QUELLE="$(CURDIR)" scripts/netz.sh build/release/tests/dauerlauf/tandril-dauerlauf

demo: build
	scripts/demo.sh

# The Debian package for Linux customers: build/release/paket/velkor-tandril_<version>_amd64.deb
paket: build
	cmake --build build/release --target paket

# Every fuzz target for FUZZ_SEKUNDEN seconds, in a build where every package is instrumented.
fuzz: install
	cmake --preset fuzz -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_alle
	fuzz/lauf.sh build/fuzz/fuzz $(FUZZ_SEKUNDEN)

asan: install
	cmake --preset asan -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) -L 'unit|e2e'

tsan: install
	cmake --preset tsan -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L 'unit|e2e'

clean:
	rm -rf build
