from gi.repository import Before
x = 'no end
from gi.repository import After
