# Thin wrapper for people who have make; the scripts do the work.
.PHONY: demo test clean
demo:
	bash scripts/demo
test:
	bash scripts/test
clean:
	rm -rf build build-*
