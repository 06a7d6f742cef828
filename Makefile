# make demo       : install what is missing, an optimised build, then a backup on a sample machine
# make test       : install what is missing, build with sanitizers, run every test
# make release    : optimised build (benchmarks, demo)
# make screenshots: the gui tests' scenes and every dialog they show, in build/screenshots/index.html
JOBS ?= $(shell nproc)

.PHONY: demo test deps build release clean screenshots

demo: release
	scripts/demo

test: build
	ctest --preset debug -j $(JOBS)

deps:
	scripts/install-deps

build: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

screenshots: build
	rm -rf build/screenshots
	QUILLET_UI_SCREENSHOTS=$(CURDIR)/build/screenshots ctest --preset debug -L gui -j $(JOBS)
	win/ui/screen/tests/screenshots_index.sh build/screenshots

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

clean:
	rm -rf build
