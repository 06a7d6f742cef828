# make demo   : install what is missing, an optimised build, then a backup on a sample machine
# make test   : install what is missing, build with sanitizers, run every test
# make release: optimised build (benchmarks, demo)
JOBS ?= $(shell nproc)

.PHONY: demo test deps build release clean

demo: release
	scripts/demo

test: build
	ctest --preset debug -j $(JOBS)

deps:
	scripts/install-deps

build: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

clean:
	rm -rf build
