// The scripts put around every cart's code. They are part of the machine:
// line numbers, instruction counts and the generated main loop depend on
// them byte for byte.
#include "console/machine/runtime_scripts.h"

// Lua text that surrounds a cart: the header defines the table helpers and pause menu entries the
// cart may call, and a footer runs after the cart's own top-level code. The header holds just two
// line breaks, with tabs between its statements, so a new one would shift the line numbers of code
// placed after it. all() moves on only while its slot still holds the item it last returned: if a
// loop over {a,b} deletes a, b slides into slot 1 and is returned next, not skipped.
const char *const zento_header_script =
    "-- zento header\n\t_pausemenu={}\tfunction menuitem(index, label, callback)\t\tif (index < 1 or inde"
    "x > 5) then return end\t\t_pausemenu[index] = {}\t\t_pausemenu[index].label = label\t\t_pausemenu[in"
    "dex].callback = callback\t\t_menuitem(index, label)\tend\tfunction all(c) if (c == nil or #c == 0) t"
    "hen return function() end end \t \tlocal i=1 \t \tlocal li=nil \t \treturn function()\t \t\tif (c[i]"
    " == li) then i=i+1 end\t \t\twhile(c[i]==nil and i <= #c) do i=i+1 end\t \t\tli=c[i]\t \t\treturn li"
    "\t \tend\tend\tfunction foreach(c,_f) for i in all(c) do _f(i) end end \tfunction count(c) \t\tlocal"
    " total=0\t\tfor i=1,#c do if c[i]~=nil then total=total+1 end end\t\treturn total\tend\tfunction add"
    "(c,i) if (c==nil) then return end local num=#c c[num+1]=i return i end \tfunction del(c,i) if (c==ni"
    "l) then return end local num=#c if (num < 1) then return end \tlocal j local k\tfor j=1,num do if c["
    "j]==i then\t\tfor k=j,num-1 do\t\t\tc[k]=c[k+1]\t\tend c[num]=nil\treturn end end end \t\n";

// The hooks are tested after _init() returns, so those it defines count too. A cart's own
// _mainloop is kept; otherwise one is generated if a draw or update hook exists, and _update60
// displaces _update. When stat(7) gives 30 for an _update60 cart, each pass updates twice, reading
// buttons in between, then draws once.
const char *const zento_footer_script =
    "\n\t    _end_of_program = 1 \n\t    if (_init ~= nil) then _init() end\n            _set_mainloop_ex"
    "ists(0)\n\t    if (_mainloop ~= nil) then _set_mainloop_exists(1) end\n\t    if (_update60 ~= nil) t"
    "hen _set_fps(60) _update=nil else _set_fps(30) end\n\t    if (_mainloop == nil and (_draw ~= nil or "
    "_update ~= nil or _update60 ~= nil)) then\n\t    \t_set_mainloop_exists(2)\n\t\t    _mainloop = func"
    "tion() \n\t        \twhile (true) do\n\t        \t\t_update_buttons()\n\t\t\t\t    holdframe() \n\t\t"
    "\t\t    if (stat(7) == 60) then\n\t\t\t\t    \t_mark_cpu(0) _update60() \n\t\t\t\t    elseif (stat(7"
    ") == 30 and _update60) then\n\t\t\t\t    \t_update60() _update_buttons() _mark_cpu(0) _update60()\n\t"
    "\t\t\t    elseif (stat(7) == 30 and _update) then\n\t\t\t\t    \t_mark_cpu(0) _update() \n\t\t\t\t  "
    "  elseif (stat(7) == 15 and _update) then\n\t\t\t\t    \t_update()  _update_buttons() _mark_cpu(0) _"
    "update()\n\t\t\t\t    end\n\t\t\t\t    _mark_cpu(1)\n\t\t\t\t    if (_draw ~= nil) then _draw() end\n"
    "\t\t\t\t    _mark_cpu(2)\n\t\t\t\t    flip()\n\t\t\t\t    _update_framerate()\n\t\t\t\t    for i=1,5"
    " do\n\t\t\t\t     if (_get_menu_item_selected(i)) then\n\t\t\t\t      _pausemenu[i].callback()\n\t\t"
    "\t\t     end\n\t\t\t\t    end\n\t\t\t    end\n\t\t    end\n\t    end\n        if (_mainloop ~= nil) "
    "then _mainloop() end\n        \n";

// Runs no hooks and no main loop; the leading line break keeps a comment on the code's last line
// from swallowing the assignment.
const char *const zento_short_footer_script = "\n _end_of_program = 1 \n";
