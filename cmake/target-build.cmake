# Cross build of the loader for the target (filled in with the image build).
