# Being written: test code-signing of product-side programs and modules.
