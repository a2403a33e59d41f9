/*
 * Holds the control API's OpenAPI 3.0.3 description as one JSON text built into the program and
 * hands it out through a single function. The text is fixed at compile time: nothing in it is
 * computed from the station, its configuration or the route table, so a change to a route, a body
 * field or a limit has to be repeated here by hand. Inside the text, each path names its bodies
 * and answers by "$ref" into components/schemas, and the schemas nest the same way: Station refers
 * to Module, Module to Pump and Pump to Nozzle. Renaming a schema therefore means changing every
 * reference to it.
 */
#include "control/openapi.h"

namespace vak {

// Builds the string on the first call and returns the same object on every later one, so a caller
// gets a reference and no copy of a long text. The language runs the initialisation of a
// function's static once, even when several threads make the first call together, and the string
// is const afterwards, so reading it needs no lock. If the allocation throws, the static stays
// uninitialised and the next call tries again. The reference holds until the program's statics are
// destroyed, so code that runs during exit must not rely on it.
const std::string& OpenApiDocument() {
  // The raw literal ends only at the closing parenthesis followed by json and a quote, so the
  // quotes and parentheses of the JSON stand unescaped; that sequence must not appear in the text.
  // Everything between the delimiters is sent as data: a C++ comment put there would break the
  // JSON, and a backslash reaches the JSON reader as it is. The brace follows the opening
  // delimiter directly, so the text starts with no blank line. The compiler does not check the
  // JSON: a lost comma still builds. The accented letter in one summary needs the literal to be
  // compiled as UTF-8, which JSON exchange expects.
  static const std::string kDocument = R"json({
 "openapi": "3.0.3",
 "info": {
  "title": "Simulador de Bombas Quendo control API",
  "version": "1.0.0",
  "description": "Plays the forecourt of the simulated station: what the operator does at the windows. Served on 127.0.0.1 only. Every request is one unit of work; an error changes nothing."
 },
 "servers": [
  {
   "url": "/api/v1"
  }
 ],
 "components": {
  "securitySchemes": {
   "bearer": {
    "type": "http",
    "scheme": "bearer",
    "description": "Only when started with --control-token-file"
   }
  },
  "schemas": {
   "Error": {
    "type": "object",
    "required": [
     "error"
    ],
    "properties": {
     "error": {
      "type": "string"
     }
    }
   },
   "Nozzle": {
    "type": "object",
    "properties": {
     "nozzle": {
      "type": "integer"
     },
     "totalizer_ml": {
      "type": "integer"
     },
     "price_per_litre": {
      "type": "integer",
      "description": "thousandths per litre, as the master sets it"
     },
     "volume_ml": {
      "type": "integer"
     },
     "amount": {
      "type": "string",
      "description": "exact decimal"
     }
    }
   },
   "Pump": {
    "type": "object",
    "properties": {
     "pump": {
      "type": "integer"
     },
     "phase": {
      "type": "string",
      "enum": [
       "idle",
       "lifted",
       "authorised",
       "dispensing",
       "finished",
       "blocked"
      ]
     },
     "report_code": {
      "type": "integer"
     },
     "active_nozzle": {
      "type": "integer",
      "nullable": true
     },
     "volume_ml": {
      "type": "integer"
     },
     "amount": {
      "type": "string"
     },
     "sale_volume_ml": {
      "type": "integer"
     },
     "sale_amount": {
      "type": "string"
     },
     "preset_ml": {
      "type": "integer",
      "nullable": true
     },
     "attendant_tag": {
      "type": "string"
     },
     "customer_tag": {
      "type": "string"
     },
     "nozzles": {
      "type": "array",
      "items": {
       "$ref": "#/components/schemas/Nozzle"
      }
     }
    }
   },
   "Module": {
    "type": "object",
    "properties": {
     "module": {
      "type": "integer"
     },
     "switched_on": {
      "type": "boolean"
     },
     "model": {
      "type": "string",
      "enum": [
       "gilbarco",
       "wayne",
       "mecanica"
      ]
     },
     "mode": {
      "type": "string",
      "enum": [
       "automatic",
       "software",
       "card"
      ],
      "nullable": true
     },
     "pump_count": {
      "type": "integer"
     },
     "offline": {
      "type": "boolean",
      "description": "off-line as the master sees it: by its box or by silence"
     },
     "offline_box": {
      "type": "boolean"
     },
     "fast": {
      "type": "boolean"
     },
     "awaiting_ack": {
      "type": "boolean"
     },
     "stored_sales": {
      "type": "integer"
     },
     "pumps": {
      "type": "array",
      "items": {
       "$ref": "#/components/schemas/Pump"
      }
     }
    }
   },
   "Clock": {
    "type": "object",
    "properties": {
     "manual": {
      "type": "boolean"
     },
     "now": {
      "type": "string",
      "example": "2026-12-15T10:00:00.000"
     }
    }
   },
   "Station": {
    "type": "object",
    "properties": {
     "module_count": {
      "type": "integer"
     },
     "master_port": {
      "type": "integer"
     },
     "clock": {
      "$ref": "#/components/schemas/Clock"
     },
     "modules": {
      "type": "array",
      "items": {
       "$ref": "#/components/schemas/Module"
      }
     }
    }
   },
   "Switch": {
    "type": "object",
    "required": [
     "on"
    ],
    "properties": {
     "on": {
      "type": "boolean"
     },
     "model": {
      "type": "string",
      "enum": [
       "gilbarco",
       "wayne",
       "mecanica"
      ]
     },
     "mode": {
      "type": "string",
      "enum": [
       "automatic",
       "software",
       "card"
      ]
     }
    },
    "additionalProperties": false
   },
   "OnOff": {
    "type": "object",
    "required": [
     "on"
    ],
    "properties": {
     "on": {
      "type": "boolean"
     }
    },
    "additionalProperties": false
   },
   "Tag": {
    "type": "object",
    "required": [
     "kind",
     "text"
    ],
    "properties": {
     "kind": {
      "type": "string",
      "enum": [
       "attendant",
       "customer"
      ]
     },
     "text": {
      "type": "string"
     }
    },
    "additionalProperties": false
   },
   "Wait": {
    "type": "object",
    "required": [
     "module",
     "pump"
    ],
    "properties": {
     "module": {
      "type": "integer"
     },
     "pump": {
      "type": "integer"
     },
     "phase": {
      "type": "string"
     },
     "report_code": {
      "type": "integer"
     },
     "timeout_ms": {
      "type": "integer",
      "default": 5000,
      "maximum": 600000
     }
    },
    "additionalProperties": false
   },
   "Advance": {
    "type": "object",
    "required": [
     "ms"
    ],
    "properties": {
     "ms": {
      "type": "integer",
      "minimum": 0,
      "maximum": 86400000
     }
    },
    "additionalProperties": false
   },
   "SetTime": {
    "type": "object",
    "required": [
     "time"
    ],
    "properties": {
     "time": {
      "type": "string",
      "example": "2026-12-15T10:00:00"
     }
    },
    "additionalProperties": false
   },
   "Frame": {
    "type": "object",
    "properties": {
     "seq": {
      "type": "integer"
     },
     "time": {
      "type": "string"
     },
     "dir": {
      "type": "string",
      "enum": [
       "rx",
       "tx"
      ]
     },
     "module": {
      "type": "integer",
      "nullable": true
     },
     "hex": {
      "type": "string"
     }
    }
   },
   "Traffic": {
    "type": "object",
    "properties": {
     "next": {
      "type": "integer"
     },
     "frames": {
      "type": "array",
      "items": {
       "$ref": "#/components/schemas/Frame"
      }
     }
    }
   }
  }
 },
 "security": [
  {},
  {
   "bearer": []
  }
 ],
 "paths": {
  "/station": {
   "get": {
    "summary": "Module count, master port, clock and every module",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Station"
        }
       }
      }
     }
    }
   }
  },
  "/modules/{m}": {
   "get": {
    "summary": "One module and its pumps",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Module"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     }
    ]
   }
  },
  "/modules/{m}/pumps/{p}": {
   "get": {
    "summary": "One pump and its nozzles",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Pump"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     },
     {
      "name": "p",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 4
      }
     }
    ]
   }
  },
  "/modules/{m}/switch": {
   "post": {
    "summary": "The panel's Liga/Desliga button; model and mode default to the panel's choices",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Module"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     }
    ],
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/Switch"
       }
      }
     }
    }
   }
  },
  "/modules/{m}/offline": {
   "post": {
    "summary": "The panel's Off-Line box",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Module"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     }
    ],
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/OnOff"
       }
      }
     }
    }
   }
  },
  "/modules/{m}/fast": {
   "post": {
    "summary": "The panel's Rápido box",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Module"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     }
    ],
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/OnOff"
       }
      }
     }
    }
   }
  },
  "/modules/{m}/pumps/{p}/nozzles/{n}/lift": {
   "post": {
    "summary": "Lift a nozzle",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Pump"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     },
     {
      "name": "p",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 4
      }
     },
     {
      "name": "n",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 4
      }
     }
    ]
   }
  },
  "/modules/{m}/pumps/{p}/nozzles/{n}/hang-up": {
   "post": {
    "summary": "Hang a nozzle up",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Pump"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     },
     {
      "name": "p",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 4
      }
     },
     {
      "name": "n",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 4
      }
     }
    ]
   }
  },
  "/modules/{m}/pumps/{p}/tag": {
   "post": {
    "summary": "Present a tag (card mode, a nozzle lifted); a refused tag is a 400 with the window's message",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Pump"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "m",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      },
      "description": "module, 1..the module count"
     },
     {
      "name": "p",
      "in": "path",
      "required": true,
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 4
      }
     }
    ],
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/Tag"
       }
      }
     }
    }
   }
  },
  "/defaults": {
   "post": {
    "summary": "Restore the default configuration, as the menu does",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK"
     }
    }
   }
  },
  "/traffic": {
   "get": {
    "summary": "Frames received and sent, from a ring of the last 16384",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Traffic"
        }
       }
      }
     }
    },
    "parameters": [
     {
      "name": "since",
      "in": "query",
      "schema": {
       "type": "integer"
      }
     },
     {
      "name": "module",
      "in": "query",
      "schema": {
       "type": "integer",
       "minimum": 1,
       "maximum": 16
      }
     }
    ]
   }
  },
  "/events": {
   "get": {
    "summary": "Server-Sent Events: one JSON object per event, with its type: traffic, pump, module, panel, message",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "text/event-stream",
      "content": {
       "text/event-stream": {
        "schema": {
         "type": "string"
        }
       }
      }
     }
    }
   }
  },
  "/wait": {
   "post": {
    "summary": "Wait until a pump has a phase or a report code",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Pump"
        }
       }
      }
     },
     "408": {
      "description": "the condition did not hold in time; the pump is included",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     }
    },
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/Wait"
       }
      }
     }
    }
   }
  },
  "/clock": {
   "get": {
    "summary": "The clock",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Clock"
        }
       }
      }
     }
    }
   }
  },
  "/clock/advance": {
   "post": {
    "summary": "Manual clock only: run every tick of the next ms milliseconds",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Clock"
        }
       }
      }
     }
    },
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/Advance"
       }
      }
     }
    }
   }
  },
  "/clock/set": {
   "post": {
    "summary": "Manual clock only: set the local time; no tick runs",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Clock"
        }
       }
      }
     }
    },
    "requestBody": {
     "required": true,
     "content": {
      "application/json": {
       "schema": {
        "$ref": "#/components/schemas/SetTime"
       }
      }
     }
    }
   }
  },
  "/shutdown": {
   "post": {
    "summary": "The orderly shutdown, answered before the program ends",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK"
     }
    }
   }
  },
  "/openapi.json": {
   "get": {
    "summary": "This document",
    "responses": {
     "400": {
      "description": "bad JSON or a bad value",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "401": {
      "description": "missing or wrong bearer token",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "404": {
      "description": "unknown module, pump, nozzle or path",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "409": {
      "description": "not possible now",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "413": {
      "description": "body over 64 KiB",
      "content": {
       "application/json": {
        "schema": {
         "$ref": "#/components/schemas/Error"
        }
       }
      }
     },
     "200": {
      "description": "OK"
     }
    }
   }
  }
 }
})json";
  // Paths in the text are relative to its server entry: "/clock/set" stands for /api/v1/clock/set.
  // The empty object beside "bearer" under security makes the token optional in the description,
  // as it is asked for only when the program starts with a token file. Each operation carries its
  // own copy of the 400, 401, 404, 409 and 413 answers, so a new one needs them too; 408 belongs
  // to /wait alone. Limits are typed in as numbers, such as module 1 to 16, pump and nozzle 1 to 4
  // and a wait of at most 600000 ms, which is ten minutes.
  return kDocument;
}

}  // namespace vak
